/*
 * Turns a subject into the save dialog's proposed file name, and supplies the base file filter
 * through UiText.
 */
#include "converter/wizard/ProposedFileName.h"

#include "converter/UiTexts.h"

namespace lumora::converter {

QString ProposedFileName(const QString& subject) {
  QString name;
  for (const QChar c : subject) {
    // Control characters, DEL, reserved characters and line or paragraph separators each become
    // "_": "Math: 5/6" gives "Math_ 5_6".
    const bool bad = c.unicode() < 0x20 || c == QChar(0x7F) || QStringLiteral("\\/:*?\"<>|").contains(c) ||
                     c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    name += bad ? QChar(u'_') : c;
  }
  // Leading dots would hide the file, trailing dots and blanks are dropped by Windows.
  while (!name.isEmpty() && (name.front() == u'.' || name.front().isSpace())) name.remove(0, 1);
  while (!name.isEmpty() && (name.back() == u'.' || name.back().isSpace())) name.chop(1);
  // Capped at 120 characters, before ".packbase" is added.
  if (name.size() > 120) name.truncate(120);
  if (name.isEmpty() || name.count(u'_') == name.size()) name = QStringLiteral("База заданий");
  return name + QStringLiteral(".packbase");
}

QString PackbaseFilter() { return UiText("fltPackbase", QStringLiteral("База заданий KVX (*.packbase)")); }

}  // namespace lumora::converter
