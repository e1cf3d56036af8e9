/*
 * Returns the first of two places that holds an existing file, the installed guide before the
 * source copy, as an absolute path.
 */
#include "converter/wizard/TeachersGuide.h"

#include <QDir>
#include <QFileInfo>

namespace lumora::converter {

QString FindTeachersGuide(const QString& programFolder, const QString& sourceGuide) {
  const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/../docs/converter/README.md"));
  // An empty sourceGuide is skipped, so outside a build only the installed place counts.
  for (const QString& candidate : {installed, sourceGuide})
    if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) return QFileInfo(candidate).absoluteFilePath();
  return {};
}

}  // namespace lumora::converter
