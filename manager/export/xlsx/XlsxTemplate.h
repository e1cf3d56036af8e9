#pragma once
// Fills a template workbook: its first sheet's template row becomes one row
// per data row, keeping each template cell's style, the rows below move
// down with everything that refers to them, placeholders written
// "<" + name + ">" are replaced on every sheet, and the first sheet is
// protected. No widgets; the result is written whole or not at all.
#include <QString>
#include <QVariant>
#include <map>
#include <utility>
#include <vector>

namespace lumora::manager {

struct XlsxTemplateFill {
  // The first sheet's row (1-based) whose placeholders name row members.
  int templateRow = 3;
  // One map per data row: member name -> value. Numbers, QDate and
  // QDateTime are written typed (dates as date serials with a date format);
  // text stays text, whatever it looks like.
  std::vector<QVariantMap> rows;
  // With no rows the template row stays, emptied, with this in its first cell.
  QString emptyText;
  // Placeholders replaced on every sheet ("now", "subj"), as text.
  std::map<QString, QString> values;
  // A template-row cell "<prefix*>" becomes one column per listed member,
  // the row above it getting the captions; the columns right of it move.
  std::map<QString, std::vector<std::pair<QString, QString>>> columnGroups;  // prefix -> (member, caption)
};

// Writes target from templatePath; false with a reason when nothing was
// written (an existing target is then left as it was).
bool fillXlsxTemplate(const QString& templatePath, const QString& target, const XlsxTemplateFill& fill,
                      QString& error);

}  // namespace lumora::manager
