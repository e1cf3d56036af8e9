#pragma once
// The file name the save dialog proposes for a new base: the subject with
// the characters no file system takes (and path separators) made "_".
#include <QString>

namespace lumora::converter {

// "<subject>.packbase"; "База заданий.packbase" when nothing usable is left.
QString ProposedFileName(const QString& subject);

}  // namespace lumora::converter
