#include "server/store/Database.h"

#include "core/Text.h"

std::string Database::ParseSQL(const std::string& sql, const SqlParams& params) {
  // Only a keyword followed by a blank is recognised; any other text (a tab
  // after the keyword included) runs without an answer.
  const std::string head = lumora::AsciiUpper(sql.substr(0, 7));
  std::string answer;
  if (head == "SELECT ") {
    SelectSQL(sql, params, answer);
  } else if (head == "INSERT ") {
    InsertSQL(sql, params, answer);
  } else if (head == "UPDATE " || head == "DELETE ") {
    ExecSQL(sql, params, answer);
  } else {
    justExecSQL(sql);
  }
  return answer;
}

std::string Rows::value(std::size_t row, std::string_view column) const {
  if (row >= values.size()) return {};
  for (std::size_t i = 0; i < columns.size() && i < values[row].size(); ++i)
    if (columns[i] == column) return values[row][i];
  return {};
}
