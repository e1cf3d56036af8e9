/*
 * Checks that the template exists, reads its zip into memory and lets TemplateFiller edit it
 * there; target is saved only after the fill succeeds, so any earlier failure leaves it untouched.
 */
#include "manager/export/xlsx/XlsxTemplate.h"

#include <QFileInfo>

#include "manager/export/xlsx/XlsxPackage.h"
#include "manager/export/xlsx/XlsxTemplateFiller.h"

namespace lumora::manager {

bool fillXlsxTemplate(const QString& templatePath, const QString& target, const XlsxTemplateFill& fill,
                      QString& error) {
  if (!QFileInfo::exists(templatePath)) {
    error = "Нет шаблона " + templatePath;
    return false;
  }
  xlsx::Package package;
  if (!xlsx::readPackage(templatePath, package, error)) return false;
  xlsx::TemplateFiller filler(package, fill);
  if (!filler.run(error)) return false;
  return xlsx::savePackage(package, target, error);
}

}  // namespace lumora::manager
