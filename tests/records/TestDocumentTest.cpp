// The test's rule lists, the whole-test document and the test file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "records/CatalogueRecords.h"

namespace lumora {
namespace {

using nlohmann::json;

// Tests compare results against a fresh call, so this must build the same test every time. The
// id_file values do not fit in 32 bits, and one mark rule's info holds quotes. Together they check
// 64-bit fields and escaping through every save and load.
TTest sampleTest() {
  TTest test;
  test.id = 3;
  test.subject = "Алгебра, 7 класс";
  test.time_limit = 45;
  test.shuffle = 1;
  test.show_questions = 1;
  test.show_answers = 1;
  test.id_file = 4200000000000999;
  test.version = 2;
  test.attempt_limit = 2;
  test.Rules = {{1, 3, 7, 4200000000000123, 10, 2}, {2, 3, 8, 4200000000000456, 5, 1}};
  test.MarkRules = {{1, 3, 0, 9, "Плохо", "2"}, {2, 3, 10, 20, "Отлично \"на\" 5", "5"}};
  return test;
}

// Throws unless f raises exactly the marshalling error.
template <class F>
void expectMarshallingError(F f) {
  // Only std::runtime_error is caught here; any other exception type leaves this helper and fails
  // the test through gtest.
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Marshalling error");
  }
}

TEST(TestRecord, LoadRulesTakesOneRulePerRowOfAnArray) {
  TTest test = sampleTest();
  // Digit strings become numbers, but id_test is never taken from the row. Both rules end with 0
  // whether the row says "99" or has no id_test at all.
  ASSERT_TRUE(test.LoadRules(
      R"([{"id":"21","id_test":"99","id_base":"7","id_file":"4200000000000123","quest_count":"4","ball":"3"},)"
      R"({"id":"22","id_base":"8","id_file":"1","quest_count":"1","ball":"1"}])"));
  ASSERT_EQ(test.Rules.size(), 2u);
  // The extra parentheses keep the braced initializer's commas from splitting the EXPECT_EQ macro
  // arguments.
  EXPECT_EQ(test.Rules[0], (TRule{21, 0, 7, 4200000000000123, 4, 3}));
  EXPECT_EQ(test.Rules[1], (TRule{22, 0, 8, 1, 1, 1}));

  ASSERT_TRUE(test.LoadMarkRules(R"([{"id":"5","ball_from":"0","ball_to":"4","info":"","result":"2"}])"));
  ASSERT_EQ(test.MarkRules.size(), 1u);
  EXPECT_EQ(test.MarkRules[0], (TMarkRule{5, 0, 0, 4, "", "2"}));
}

TEST(TestRecord, LoadRulesOfAnEmptyArrayEmptiesTheList) {
  TTest test = sampleTest();
  // An empty array is a success and clears the two rules the sample held.
  EXPECT_TRUE(test.LoadRules("[]"));
  EXPECT_TRUE(test.Rules.empty());
  EXPECT_TRUE(test.LoadMarkRules("[]"));
  EXPECT_TRUE(test.MarkRules.empty());
}

TEST(TestRecord, LoadRulesRefusesWhatIsNoArrayAndKeepsTheList) {
  // A lone row object fails like any other text that is not an array. Comparing the whole record
  // shows that a refusal leaves both lists and every other field as they were.
  const char* texts[] = {"", "{}", "Ошибка выполнения запроса!", "[", "5", R"({"id":"1"})"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TTest test = sampleTest();
    EXPECT_FALSE(test.LoadRules(text));
    EXPECT_FALSE(test.LoadMarkRules(text));
    EXPECT_EQ(test, sampleTest());
  }
}

TEST(TestRecord, WholeDocumentHoldsEveryFieldWithItsType) {
  // Parsed documents are compared, so member order and spacing are free. Numbers must still be
  // JSON numbers, while info and result stay strings.
  const json doc = json::parse(sampleTest().SaveAll());
  const json expected = json::parse(R"({
    "id":3,"subject":"Алгебра, 7 класс","time_limit":45,"shuffle":1,"show_questions":1,
    "show_answers":1,"id_file":4200000000000999,"version":2,"attempt_limit":2,
    "Rules":[{"id":1,"id_test":3,"id_base":7,"id_file":4200000000000123,"quest_count":10,"ball":2},
             {"id":2,"id_test":3,"id_base":8,"id_file":4200000000000456,"quest_count":5,"ball":1}],
    "MarkRules":[{"id":1,"id_test":3,"ball_from":0,"ball_to":9,"info":"Плохо","result":"2"},
                 {"id":2,"id_test":3,"ball_from":10,"ball_to":20,"info":"Отлично \"на\" 5","result":"5"}]})");
  EXPECT_EQ(doc, expected);
}

TEST(TestRecord, SaveAllThenLoadAllGivesTheSameTest) {
  const std::string text = sampleTest().SaveAll();
  // SaveAll writes a single line with no CR or LF. The file format depends on this, because it
  // ends the document with one CRLF.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(text.find("Алгебра"), std::string::npos);  // not \u-escaped
  TTest back;
  ASSERT_TRUE(back.LoadAll(text));
  EXPECT_EQ(back, sampleTest());
}

TEST(TestRecord, LoadAllRefusesDocumentsThatDoNotMatch) {
  // Each case edits a good document.
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the edits capture anything.
    void (*edit)(json&);
  } cases[] = {
      {"missing id", [](json& d) { d.erase("id"); }},
      {"missing version", [](json& d) { d.erase("version"); }},
      {"missing id_file", [](json& d) { d.erase("id_file"); }},
      {"id as a digit string", [](json& d) { d["id"] = "3"; }},
      {"time_limit fractional", [](json& d) { d["time_limit"] = 4.5; }},
      {"shuffle as a Boolean", [](json& d) { d["shuffle"] = true; }},
      {"show_answers null", [](json& d) { d["show_answers"] = nullptr; }},
      {"version beyond 32 bits", [](json& d) { d["version"] = 2147483648LL; }},
      {"attempt_limit as a digit string", [](json& d) { d["attempt_limit"] = "2"; }},
      {"id below 32 bits", [](json& d) { d["id"] = -2147483649LL; }},
      {"id_file beyond 64 bits", [](json& d) { d["id_file"] = 9223372036854775808ULL; }},
      {"subject a number", [](json& d) { d["subject"] = 5; }},
      {"Rules an object", [](json& d) { d["Rules"] = json::object(); }},
      {"Rules element a number", [](json& d) { d["Rules"][0] = 1; }},
      {"rule missing ball", [](json& d) { d["Rules"][1].erase("ball"); }},
      {"rule id_file as a string", [](json& d) { d["Rules"][0]["id_file"] = "4200000000000123"; }},
      {"rule quest_count beyond 32 bits", [](json& d) { d["Rules"][0]["quest_count"] = 4294967296LL; }},
      {"mark rule missing ball_to", [](json& d) { d["MarkRules"][0].erase("ball_to"); }},
      {"mark rule info a number", [](json& d) { d["MarkRules"][0]["info"] = 1; }},
      {"MarkRules a string", [](json& d) { d["MarkRules"] = "[]"; }},
      {"an array instead of the object", [](json& d) { d = json::array({d}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh valid document, so its single edit is the only reason for the
    // refusal.
    json doc = json::parse(sampleTest().SaveAll());
    c.edit(doc);
    TTest test;
    test.subject = "kept";
    // A refused document raises the error instead of returning false. Afterwards the subject is
    // still "kept" and no rules were added.
    expectMarshallingError([&] { test.LoadAll(doc.dump()); });
    EXPECT_EQ(test.subject, "kept");
    EXPECT_TRUE(test.Rules.empty());
  }
  // Text that is no JSON object at all, including an array or null, raises the same error.
  for (const char* text : {"", "not json", "{\"id\":1", "[]", "null"}) {
    SCOPED_TRACE(text);
    TTest test;
    expectMarshallingError([&] { test.LoadAll(text); });
  }
}

TEST(TestRecord, LoadAllTakesExtremesAndTreatsMissingTextsAndListsAsEmpty) {
  json doc = json::parse(sampleTest().SaveAll());
  // These are the exact limits of each field's range: int32 minimum and maximum, and int64
  // maximum. The previous test refuses values one step beyond them. Missing subject and MarkRules
  // load as empty, unlike a missing id, version or id_file.
  doc["id"] = -2147483648LL;
  doc["version"] = 2147483647;
  doc["id_file"] = 9223372036854775807LL;
  doc.erase("subject");
  doc.erase("MarkRules");
  TTest test = sampleTest();
  ASSERT_TRUE(test.LoadAll(doc.dump()));
  EXPECT_EQ(test.id, -2147483648);
  EXPECT_EQ(test.version, 2147483647);
  EXPECT_EQ(test.id_file, 9223372036854775807);
  EXPECT_EQ(test.subject, "");
  EXPECT_TRUE(test.MarkRules.empty());
  EXPECT_EQ(test.Rules.size(), 2u);
}

// A test file written before the attempt limit existed: unlimited.
TEST(TestRecord, LoadAllReadsADocumentWithoutAttemptLimitAsUnlimited) {
  json doc = json::parse(sampleTest().SaveAll());
  // A missing attempt_limit reads as 0 while every other field still loads.
  doc.erase("attempt_limit");
  TTest test = sampleTest();
  ASSERT_TRUE(test.LoadAll(doc.dump()));
  EXPECT_EQ(test.attempt_limit, 0);
  EXPECT_EQ(test.version, 2);
}

TEST(TestRecord, TestFileIsBomDocumentAndCrLf) {
  std::stringstream stream;
  // The stale text must not survive, so SaveToStream replaces what the stream held. The result is
  // BOM bytes, then the document, then CRLF.
  stream << "stale content that must go";
  sampleTest().SaveToStream(stream);
  EXPECT_EQ(stream.str(), "\xEF\xBB\xBF" + sampleTest().SaveAll() + "\r\n");
}

TEST(TestRecord, SaveToStreamThenLoadFromStreamGivesTheSameTest) {
  std::stringstream stream;
  sampleTest().SaveToStream(stream);
  TTest back;
  // The write left the position at the end, yet the load still succeeds.
  ASSERT_TRUE(back.LoadFromStream(stream));  // reads from the start, wherever the stream stands
  EXPECT_EQ(back, sampleTest());
  // And again from the same, now fully read, stream.
  TTest again;
  // A second load from the same stream works too, so an earlier end of stream does not block
  // reading again.
  ASSERT_TRUE(again.LoadFromStream(stream));
  EXPECT_EQ(again, sampleTest());
}

TEST(TestRecord, TestFileRoundTripsThroughADiskFile) {
  const std::string path = ::testing::TempDir() + "records_test.dat";
  {
    // Binary mode keeps the CRLF and the BOM bytes exactly as written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    sampleTest().SaveToStream(out);
  }
  std::ifstream in(path, std::ios::binary);
  TTest back;
  ASSERT_TRUE(back.LoadFromStream(in));
  EXPECT_EQ(back, sampleTest());
}

TEST(TestRecord, LoadFromStreamWithoutBomOrLineEndStillReads) {
  // Neither the BOM nor the closing CRLF is required.
  std::stringstream stream(sampleTest().SaveAll());
  TTest back;
  ASSERT_TRUE(back.LoadFromStream(stream));
  EXPECT_EQ(back, sampleTest());
}

TEST(TestRecord, LoadFromStreamOfNothingIsFalseWithoutThrowing) {
  TTest test = sampleTest();
  std::stringstream empty;
  bool result = true;
  // An empty stream and a file that could not be opened both give false rather than an exception,
  // and leave the record untouched.
  ASSERT_NO_THROW(result = test.LoadFromStream(empty));
  EXPECT_FALSE(result);

  std::ifstream missing(::testing::TempDir() + "no such file.dat");
  ASSERT_NO_THROW(result = test.LoadFromStream(missing));
  EXPECT_FALSE(result);
  EXPECT_EQ(test, sampleTest());
}

TEST(TestRecord, LoadFromStreamOfAnotherDocumentRaises) {
  // Once there is content, such as a bare BOM, an empty object, garbage or an array,
  // LoadFromStream raises the marshalling error. The record is still left unchanged.
  for (const char* text : {"\xEF\xBB\xBF", "\xEF\xBB\xBF{}\r\n", "garbage", "\xEF\xBB\xBF[]"}) {
    SCOPED_TRACE(text);
    std::stringstream stream(text);
    TTest test = sampleTest();
    expectMarshallingError([&] { test.LoadFromStream(stream); });
    EXPECT_EQ(test, sampleTest());
  }
}

}  // namespace
}  // namespace lumora
