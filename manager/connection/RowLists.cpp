/*
 * Reads parsed row lists through rowValue: integer members, ids and the row holding a given id. It
 * also turns rows into template-filled lines. chooserItems does the substitution and formatRows
 * joins its lines with CR LF.
 */
#include "manager/connection/RowLists.h"

#include <string>

#include "core/Text.h"
#include "records/JsonRows.h"

namespace lumora::manager {

std::int64_t intAt(const nlohmann::ordered_json& rows, std::int64_t index, std::string_view field,
                   std::int64_t fallback) {
  std::int64_t value = 0;
  // On a parse failure the fallback is returned, not the 0 already held in value.
  if (!ParseInt64(rowValue(rows, index, field), value)) return fallback;
  return value;
}

std::int64_t idAt(const nlohmann::ordered_json& rows, std::int64_t index) { return intAt(rows, index, "id", -1); }

int indexOfId(const nlohmann::ordered_json& rows, std::int64_t id) {
  // Ids are compared as text against the decimal form of id.
  const std::string wanted = std::to_string(id);
  const int n = rowCount(rows);
  for (int i = 0; i < n; ++i)
    if (rowValue(rows, i, "id") == wanted) return i;
  return -1;
}

QString formatRows(const nlohmann::ordered_json& rows, const QString& templ) {
  QString out;
  for (const ChooserItem& item : chooserItems(rows, templ)) out += item.text + "\r\n";
  return out;
}

std::vector<ChooserItem> chooserItems(const nlohmann::ordered_json& rows, const QString& templ) {
  std::vector<ChooserItem> items;
  const int n = rowCount(rows);
  // Placeholder names come from the first row only. A member missing there stays as a literal
  // "<name>" in every line.
  if (n <= 0 || !rows[0].is_object()) return items;
  std::vector<std::string> names;
  for (const auto& member : rows[0].items())
    if (templ.contains("<" + QString::fromStdString(member.key()) + ">", Qt::CaseInsensitive))
      names.push_back(member.key());
  for (int i = 0; i < n; ++i) {
    QString line = templ;
    for (const std::string& name : names)
      line.replace("<" + QString::fromStdString(name) + ">", QString::fromStdString(rowValue(rows, i, name)));
    items.push_back({line, idAt(rows, i)});
  }
  return items;
}

}  // namespace lumora::manager
