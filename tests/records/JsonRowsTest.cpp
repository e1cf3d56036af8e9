// Reading SELECT answers row by row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/JsonRows.h"

namespace lumora {
namespace {

TEST(JsonRows, RowCountIsTheArrayLengthOrMinusOne) {
  struct Case {
    const char* answer;
    int count;
  } cases[] = {
      {"[]", 0},
      {R"([{"id":"1"}])", 1},
      {R"([{"id":"1"},{"id":"2"},{"id":"3"}])", 3},
      {"[1,2]", 2},
      {"Ошибка выполнения запроса! Syntax error", -1},
      {"", -1},
      {"{}", -1},
      {"5", -1},
      {"[{\"id\":\"1\"}", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(rowCount(parseRows(c.answer)), c.count);
    EXPECT_EQ(rowCount(nlohmann::json::parse(c.answer, nullptr, false)), c.count);
  }
}

TEST(JsonRows, RowValueCases) {
  const auto rows = parseRows(
      R"([{"id":"1","name":"  7А  ","note":"","num":5,"flag":true,"nil":null,"obj":{"a":1}},)"
      R"("not a row",)"
      R"({"id":"3","name":"\t9Б\r\n"}])");
  struct Case {
    std::int64_t index;
    const char* field;
    const char* value;
  } cases[] = {
      {0, "id", "1"},
      {0, "name", "7А"},  // trimmed
      {0, "note", ""},
      {0, "num", "5"},  // values that are no string give their JSON text
      {0, "flag", "true"},
      {0, "nil", "null"},
      {0, "obj", R"({"a":1})"},
      {0, "missing", ""},
      {0, "ID", ""},  // member names match exactly
      {1, "id", ""},  // an element that is no row
      {2, "name", "9Б"},
      {3, "id", ""},  // beyond the end
      {-1, "id", ""},
      {1LL << 40, "id", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.field);
    EXPECT_EQ(rowValue(rows, c.index, c.field), c.value);
  }
  const auto error = parseRows("Ошибка выполнения запроса!");
  EXPECT_EQ(rowValue(error, 0, "id"), "");
  EXPECT_EQ(rowValue(nlohmann::json::parse(R"([{"id":" 2 "}])"), 0, "id"), "2");
}

TEST(JsonRows, FieldNamesOfTheFirstRowInColumnOrder) {
  struct Case {
    const char* answer;
    const char* names;
  } cases[] = {
      // Column order as the query gave it, not sorted.
      {R"([{"name":"7А","id":"1","deleted":"0"},{"other":"x"}])", "name\r\nid\r\ndeleted"},
      {R"([{"id":"1"}])", "id"},
      {R"([{" a ":"1","b ":"2"}])", "a \r\nb"},  // trimmed as a whole, not per name
      {R"([{"":"1","id":"2"}])", "id"},            // a leading empty name leaves only its line end, trimmed
      {R"([{}])", ""},
      {"[]", ""},
      {"[5]", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(rowFieldNames(parseRows(c.answer)), c.names);
  }
  // The unordered flavour gives the same names, in its own order.
  EXPECT_EQ(rowFieldNames(nlohmann::json::parse(R"([{"b":"1","a":"2"}])")), "a\r\nb");
}

TEST(JsonRows, ParseRowsNeverThrows) {
  for (const char* text : {"", "\xFF\xFE", "[\"\xC3\x28\"]", "[[[[", "{\"a\":}", "[1] [2]"}) {
    SCOPED_TRACE(text);
    nlohmann::ordered_json rows;
    ASSERT_NO_THROW(rows = parseRows(text));
    EXPECT_EQ(rowCount(rows), -1);
  }
}

}  // namespace
}  // namespace lumora
