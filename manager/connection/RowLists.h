#pragma once
// Reading row lists (SELECT answers) for the window and the choosers.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::manager {

// The row's "id" as an integer; -1 when it is missing or not an integer.
std::int64_t idAt(const nlohmann::ordered_json& rows, std::int64_t index);
// The member of row index read strictly as an integer; fallback when it is
// not one (a damaged row must not pass for row 0).
std::int64_t intAt(const nlohmann::ordered_json& rows, std::int64_t index, std::string_view field,
                   std::int64_t fallback);
// Index of the first row whose "id" is id; -1 when none.
int indexOfId(const nlohmann::ordered_json& rows, std::int64_t id);

// One line per row: the template with every "<name>" of a member of the
// first row replaced by that row's value (names matched in any letter case,
// replaced exactly), lines ended by CR LF.
QString formatRows(const nlohmann::ordered_json& rows, const QString& templ);

// An item of a chooser with the row id it stands for, so that a choice
// never depends on the position of a row in a list that may have changed.
struct ChooserItem {
  QString text;
  std::int64_t id = -1;
};
std::vector<ChooserItem> chooserItems(const nlohmann::ordered_json& rows, const QString& templ);

}  // namespace lumora::manager
