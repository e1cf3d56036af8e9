// The reply record: building, writing, reading replies, and dates in lists.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "records/DataInfo.h"

namespace lumora {
namespace {

using nlohmann::json;

// addColumn returns the index of the column it has just appended, so the first one gets 0.
TEST(DataInfo, AddColumnAppendsAndTellsThePosition) {
  TDataInfo info;
  EXPECT_EQ(addColumn(info, "num", "№ п/п", 50), 0);
  EXPECT_EQ(addColumn(info, "name", "Класс", 200), 1);
  ASSERT_EQ(info.columns.size(), 2u);
  EXPECT_EQ(info.columns[1].field, "name");
  EXPECT_EQ(info.columns[1].capt, "Класс");
  EXPECT_EQ(info.columns[1].width, 200);
}

// All four members are written even when empty, with no space after ':' or ',' and no line break,
// because readDataInfo takes only a reply's first line as the record. "№" stays raw UTF-8.
TEST(DataInfo, JsonFormIsOneCompactLineWithEveryKey) {
  TDataInfo info;
  info.name = "groups";
  info.dType = "table";
  addColumn(info, "num", "№ п/п", 50);
  const std::string text = dataInfoToJson(info);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\": "), std::string::npos) << text;
  EXPECT_EQ(text.find(", "), std::string::npos) << text;
  EXPECT_NE(text.find("№ п/п"), std::string::npos) << text;
  EXPECT_EQ(json::parse(text), json::parse(R"({"name":"groups","dType":"table",
      "columns":[{"field":"num","capt":"№ п/п","width":50}],"data":""})"));

  TDataInfo empty;
  EXPECT_EQ(json::parse(dataInfoToJson(empty)),
            json::parse(R"({"name":"","dType":"","columns":[],"data":""})"));
}

TEST(DataInfo, ReadsWhatItWrites) {
  TDataInfo sent;
  sent.name = "users";
  sent.dType = "table";
  addColumn(sent, "num", "№", 40);
  // A width of -1 and quotes inside the caption must survive the round trip.
  addColumn(sent, "fio", "Ф.И.О. \"ученика\"", -1);
  const std::string payload = R"([{"fio":"Иванов"}])";
  TDataInfo read;
  // Record and payload are joined with CR LF as in a server reply. The written data is empty, so
  // readDataInfo puts the second line into data.
  ASSERT_TRUE(readDataInfo(dataInfoToJson(sent) + "\r\n" + payload, read));
  EXPECT_EQ(read.name, "users");
  EXPECT_EQ(read.dType, "table");
  ASSERT_EQ(read.columns.size(), 2u);
  EXPECT_EQ(read.columns[1].field, "fio");
  EXPECT_EQ(read.columns[1].capt, "Ф.И.О. \"ученика\"");
  EXPECT_EQ(read.columns[1].width, -1);
  EXPECT_EQ(read.data, payload);
}

// On success readDataInfo replaces name, dType and columns from the first line. CR LF, LF or CR
// each end a line, and only the one next line is put into an empty data. Every column needs an
// integer width fitting 32 bits, and name and data must be strings, or the read fails and dType
// stays "old". The second line still goes into the empty data even when the read fails, as the
// HTML and split-record cases show.
TEST(DataInfo, ReadDataInfoCases) {
  const std::string list = R"({"name":"groups","dType":"table","columns":[],"data":""})";
  const std::string ok = R"({"name":"groups","dType":"record","columns":[],"data":"OK"})";
  struct Case {
    const char* name;
    std::string reply;
    bool result;
    std::string data;   // record's data afterwards
    std::string dType;  // record's dType afterwards ("old" = not replaced)
  } cases[] = {
      {"payload on the second line", list + "\r\n[{\"id\":\"1\"}]", true, "[{\"id\":\"1\"}]", "table"},
      {"LF line ends", list + "\n[1]\n", true, "[1]", "table"},
      {"CR line ends", list + "\r[1]\r", true, "[1]", "table"},
      {"only the first payload line", list + "\r\n[1]\r\n[2]", true, "[1]", "table"},
      {"empty second line", list + "\r\n\r\n[2]", true, "", "table"},
      {"one line", list, true, "", "table"},
      {"one line ended", list + "\r\n", true, "", "table"},
      {"status kept over payload", ok + "\r\n[1]", true, "OK", "record"},
      {"new id kept", R"({"name":"t","dType":"","columns":[],"data":"OK 17"})" "\r\nx", true, "OK 17", ""},
      {"missing members are empty", "{}\r\nrest", true, "rest", ""},
      {"a column without width", R"({"columns":[{"field":"a","capt":"b"}],"data":""})" "\r\n[1]", false,
       "[1]", "old"},
      {"width as text", R"({"columns":[{"field":"a","capt":"b","width":"50"}]})", false, "", "old"},
      {"width beyond 32 bits", R"({"columns":[{"field":"a","capt":"b","width":4294967296}]})", false, "",
       "old"},
      {"width fractional", R"({"columns":[{"field":"a","capt":"b","width":1.5}]})", false, "", "old"},
      {"name a number", R"({"name":5})", false, "", "old"},
      {"data an array", R"({"data":[]})" "\r\n[1]", false, "[1]", "old"},
      {"columns an object", R"({"columns":{}})", false, "", "old"},
      {"column a string", R"({"columns":["num"]})", false, "", "old"},
      {"HTML page", "<html><body>Not found</body></html>\r\n<p>", false, "<p>", "old"},
      {"minus one", "-1", false, "", "old"},
      {"error text", "ERROR - params parse error", false, "", "old"},
      {"an array record", "[{\"name\":\"x\"}]\r\n[1]", false, "[1]", "old"},
      {"record split over lines", "{\"name\":\r\n\"x\"}", false, "\"x\"}", "old"},
      {"line break only", "\r\n", false, "", "old"},
      {"binary junk", std::string("\x00\xFF{\x01\"name\x80", 9) + "\n\xC3\x28", false, "\xC3\x28", "old"},
      {"invalid UTF-8 inside a string", "{\"name\":\"\xC3\x28\"}", false, "", "old"},
      {"deep nesting", std::string(100000, '[') + "\r\n[1]", false, "[1]", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDataInfo record;
    record.dType = "old";
    // Starting from the opposite of the expected value makes the comparison below depend on what
    // readDataInfo returned.
    bool result = !c.result;
    ASSERT_NO_THROW(result = readDataInfo(c.reply, record));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(record.data, c.data);
    EXPECT_EQ(record.dType, c.dType);
  }
}

// With data already "OK", a failed read also leaves name and the single column as they were.
TEST(DataInfo, FailedReadKeepsTheRecordAndItsStatus) {
  TDataInfo record;
  record.name = "tests";
  addColumn(record, "num", "№", 50);
  record.data = "OK";
  EXPECT_FALSE(readDataInfo("not a record\r\n[1]", record));
  EXPECT_EQ(record.name, "tests");
  EXPECT_EQ(record.columns.size(), 1u);
  EXPECT_EQ(record.data, "OK");  // data was not empty, so the second line is not taken
}

// An empty reply gives no first line to parse, so the read fails, and data stays empty.
TEST(DataInfo, EmptyReplyHasNoLineAtAll) {
  TDataInfo record;
  record.name = "kept";
  EXPECT_FALSE(readDataInfo("", record));
  EXPECT_EQ(record.name, "kept");
  EXPECT_EQ(record.data, "");
}

// The text is a day count with a fraction: day 0 is 30.12.1899, and the fraction is the time of
// day. So 1.75 is one day later at 0.75 × 24 = 18:00:00, and 0.999988426 × 86400 ≈ 86399 seconds
// gives 23:59:59. Spaces around the number and exponent notation are accepted, and empty text
// gives empty text.
TEST(DataInfo, DateTextWritesDayNumbers) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"0", "30.12.1899 00:00:00"},
      {"1.75", "31.12.1899 18:00:00"},
      {"45000.5", "15.03.2023 12:00:00"},
      {"45000", "15.03.2023 00:00:00"},
      {" 45000.5 ", "15.03.2023 12:00:00"},
      {"36526.999988426", "01.01.2000 23:59:59"},
      {"2958465.5", "31.12.9999 12:00:00"},
      {"4.5e4", "15.03.2023 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dateText(c.text), c.shown);
  }
}

// Each of these throws std::invalid_argument: a comma decimal, trailing letters, an already
// formatted date, blank text, nan and the infinities, hex, and numbers beyond the accepted range
// such as 3000000, -700000 and 1e300. 2958465.5 is still accepted.
TEST(DataInfo, DateTextRefusesWhatIsNoDayNumber) {
  for (const char* text : {"abc", "45000,5", "45000.5x", "15.03.2023", " ", "nan", "inf", "-inf", "1e300",
                           "3000000", "-700000", "0x10"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(dateText(text), std::invalid_argument);
  }
}

}  // namespace
}  // namespace lumora
