#pragma once
// Where the teachers' guide is: installed beside the programs
// (<root>/docs/converter/README.md for <root>/bin/kvxConverter), or, in a
// build, in the source tree it was built from.
#include <QString>

namespace lumora::converter {

// The guide's absolute path, or empty when neither place holds it.
// sourceGuide: the source tree's guide (empty outside a build).
QString FindTeachersGuide(const QString& programFolder, const QString& sourceGuide);

}  // namespace lumora::converter
