// Row, change and exchange forms of the catalogue records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/CatalogueRecords.h"

namespace lumora {
namespace {

using nlohmann::json;

// Each ToJson gives a one-element array holding the change object: no record sends its id, and the
// test sends no Rules list. The rule sends id_file as a string while the test sends it as a
// number. The comparison below is on parsed JSON, so member order does not matter.
TEST(CatalogueRecords, ExchangeTextOfEachRecordHoldsExactlyTheChangeObject) {
  TRule rule;
  rule.id = 5;
  rule.id_test = 3;
  rule.id_base = 7;
  rule.id_file = 4200000000000123;
  rule.quest_count = 10;
  rule.ball = 2;

  TMarkRule mark;
  mark.id = 9;
  mark.id_test = 3;
  mark.ball_from = 10;
  mark.ball_to = 20;
  mark.info = "Хорошо \"сдано\"";
  mark.result = "4";

  TTest test;
  test.id = 3;
  test.subject = "Алгебра";
  test.time_limit = 45;
  test.shuffle = 1;
  test.show_questions = 1;
  test.show_answers = 0;
  test.id_file = 4200000000000999;
  test.version = 2;
  test.attempt_limit = 3;
  // The rule is attached so that the test's expected object shows lists stay out of the change
  // object.
  test.Rules = {rule};

  TGroup group;
  group.id = 4;
  group.name = "7А";

  TPupil pupil;
  pupil.id = 11;
  pupil.fio = "Иванов Иван";
  pupil.id_group = 4;
  pupil.pass = "secret";

  struct Case {
    const char* name;
    std::string text;
    json expected;
  } cases[] = {
      {"rule", rule.ToJson(),
       json::parse(R"([{"id_base":7,"quest_count":10,"ball":2,"id_test":3,"id_file":"4200000000000123"}])")},
      {"mark rule", mark.ToJson(),
       json::parse(R"([{"id_test":3,"ball_from":10,"ball_to":20,"info":"Хорошо \"сдано\"","result":"4"}])")},
      {"test", test.ToJson(),
       json::parse(R"([{"subject":"Алгебра","time_limit":45,"shuffle":1,"show_questions":1,
                        "show_answers":0,"id_file":4200000000000999,"version":2,
                        "attempt_limit":3}])")},
      {"group", group.ToJson(), json::parse(R"([{"name":"7А"}])")},
      {"pupil without a new password", pupil.ToJson(), json::parse(R"([{"fio":"Иванов Иван","id_group":4}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compact, one line, Cyrillic as it is.
    EXPECT_EQ(c.text.find_first_of("\r\n"), std::string::npos) << c.text;
    EXPECT_EQ(c.text.find("\\u"), std::string::npos) << c.text;
    // Parsing both sides compares members and values, not spacing or member order.
    EXPECT_EQ(json::parse(c.text), c.expected) << c.text;
  }
}

// Reading the rule's own exchange text fills every field the text carries and resets id, which it
// lacks, to 0. id_test keeps the reader's 42 although the text holds 3, and id_file is read back
// from its string form.
TEST(CatalogueRecords, RuleReadsItsOwnExchangeTextButKeepsIdTest) {
  TRule sent;
  sent.id = 5;
  sent.id_test = 3;
  sent.id_base = 7;
  sent.id_file = 4200000000000123;
  sent.quest_count = 10;
  sent.ball = 2;

  TRule read;
  read.id = 99;
  read.id_test = 42;
  ASSERT_TRUE(read.FromJson(sent.ToJson()));
  EXPECT_EQ(read.id, 0);  // the exchange text carries no "id"
  EXPECT_EQ(read.id_test, 42);
  EXPECT_EQ(read.id_base, 7);
  EXPECT_EQ(read.id_file, 4200000000000123);
  EXPECT_EQ(read.quest_count, 10);
  EXPECT_EQ(read.ball, 2);
}

// The same JSON value goes into a 64-bit and a 32-bit field. Numbers and strings of plain decimal
// digits with an optional minus sign are read; a field gets the value only when it fits its width
// and otherwise 0, e.g. 2147483648 is taken by id_file but not by ball. Fractions are cut toward
// zero. Padded or non-digit strings, booleans, null, arrays and objects give 0, yet the row itself
// still reads successfully.
TEST(CatalogueRecords, IntegerKeysReadFromNumbersAndDigitStringsOnly) {
  struct Case {
    const char* value;  // JSON text of the "id_file" and "ball" members
    std::int64_t id_file;
    std::int32_t ball;
  } cases[] = {
      {R"("4200000000000123")", 4200000000000123, 0},  // too big for the 32-bit ball
      {"4200000000000123", 4200000000000123, 0},
      {R"("17")", 17, 17},
      {"17", 17, 17},
      {R"("-3")", -3, -3},
      {"-3", -3, -3},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", 2147483648, 0},
      {"-2147483649", -2147483649, 0},
      {"9223372036854775807", 9223372036854775807, 0},
      {"9223372036854775808", 0, 0},  // does not fit 64 bits either
      {"18446744073709551615", 0, 0},
      {R"("99999999999999999999")", 0, 0},
      {"7.9", 7, 7},  // a fractional number is cut towards zero
      {"1e300", 0, 0},
      {R"("")", 0, 0},
      {R"(" 17")", 0, 0},
      {R"("17 ")", 0, 0},
      {R"("17a")", 0, 0},
      {R"("1.5")", 0, 0},
      {R"("0x10")", 0, 0},
      {"true", 0, 0},
      {"null", 0, 0},
      {"[17]", 0, 0},
      {R"({"v":17})", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TRule rule;
    // The 555 presets show that an unreadable value sets 0 rather than keeping the old value.
    rule.id_file = 555;
    rule.ball = 555;
    const std::string row =
        std::string(R"([{"id_file":)") + c.value + R"(,"ball":)" + c.value + "}]";
    ASSERT_TRUE(rule.FromJson(row));
    EXPECT_EQ(rule.id_file, c.id_file);
    EXPECT_EQ(rule.ball, c.ball);
  }
}

// A key absent from the row resets its field to 0 or empty, id included; FromJson does not merge
// into the old values.
TEST(CatalogueRecords, MissingKeysReadAsZeroAndEmpty) {
  TMarkRule mark;
  mark.id = 1;
  mark.ball_from = 2;
  mark.ball_to = 3;
  mark.info = "old";
  mark.result = "old";
  ASSERT_TRUE(mark.FromJson(R"([{"unrelated":"x"}])"));
  EXPECT_EQ(mark.id, 0);
  EXPECT_EQ(mark.ball_from, 0);
  EXPECT_EQ(mark.ball_to, 0);
  EXPECT_EQ(mark.info, "");
  EXPECT_EQ(mark.result, "");
}

// A row as the database layer writes it: every value a string.
TEST(CatalogueRecords, RecordsReadSelectAnswers) {
  // Unknown members such as "extra" are ignored, and only the first array element is read, so the
  // second row's id 13 does not replace 12.
  TTest test;
  test.Rules.resize(2);
  ASSERT_TRUE(test.FromJson(
      R"([{"id":"12","subject":"Физика","time_limit":"30","shuffle":"1","show_questions":"0",)"
      R"("show_answers":"1","id_file":"4200000000000777","version":"3","attempt_limit":"2","extra":"x"},)"
      R"({"id":"13"}])"));
  EXPECT_EQ(test.id, 12);
  EXPECT_EQ(test.subject, "Физика");
  EXPECT_EQ(test.time_limit, 30);
  EXPECT_EQ(test.shuffle, 1);
  EXPECT_EQ(test.show_questions, 0);
  EXPECT_EQ(test.show_answers, 1);
  EXPECT_EQ(test.id_file, 4200000000000777);
  EXPECT_EQ(test.version, 3);
  EXPECT_EQ(test.attempt_limit, 2);
  EXPECT_EQ(test.Rules.size(), 2u);  // the row form leaves the lists alone

  TGroup group;
  ASSERT_TRUE(group.FromJson(R"([{"id":"4","name":"9Б","deleted":"0"}])"));
  EXPECT_EQ(group.id, 4);
  EXPECT_EQ(group.name, "9Б");

  TMarkRule mark;
  mark.id_test = 8;
  // FromJson also takes a parsed json object. In this form too, id_test is not read, so the preset
  // 8 stays over the row's 77.
  ASSERT_TRUE(mark.FromJson(json::parse(
      R"({"id":"2","id_test":"77","ball_from":"5","ball_to":"9","info":"молодец","result":"5"})")));
  EXPECT_EQ(mark.id, 2);
  EXPECT_EQ(mark.id_test, 8);
  EXPECT_EQ(mark.ball_from, 5);
  EXPECT_EQ(mark.ball_to, 9);
  EXPECT_EQ(mark.info, "молодец");
  EXPECT_EQ(mark.result, "5");
}

// The text must parse to an array whose first element is an object. A bare object, a quoted array,
// an element that is a number, string, null or array, and broken JSON all return false and leave
// every field as it was. The test record is given a std::string built from the same text.
TEST(CatalogueRecords, TextFormRefusesAnythingButANonEmptyArrayAndKeepsTheRecord) {
  const char* texts[] = {"[]", "{}", R"({"name":"x"})", "", "not json", "[{\"name\":\"x\"}", "\"[{}]\"",
                         "5", "null", "[5]", "[\"x\"]", "[null]", "[[{\"name\":\"x\"}]]"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TGroup group;
    group.id = 4;
    group.name = "7А";
    EXPECT_FALSE(group.FromJson(text));
    EXPECT_EQ(group.id, 4);
    EXPECT_EQ(group.name, "7А");

    TTest test;
    test.subject = "kept";
    EXPECT_FALSE(test.FromJson(std::string(text)));
    EXPECT_EQ(test.subject, "kept");
  }
}

// In the object form, null and an array are refused and keep the record. An empty object is
// accepted and clears fio like any missing key.
TEST(CatalogueRecords, ObjectFormRefusesAnAbsentValue) {
  TPupil pupil;
  pupil.fio = "kept";
  EXPECT_FALSE(pupil.FromJson(json()));
  EXPECT_FALSE(pupil.FromJson(json::array()));
  EXPECT_EQ(pupil.fio, "kept");
  EXPECT_TRUE(pupil.FromJson(json::object()));
  EXPECT_EQ(pupil.fio, "");
}

// Surrounding white space is accepted but trailing text is not, and an empty array or a non-array
// returns false. On success obj holds the whole array, elements of any type included.
TEST(CatalogueRecords, ParseJsonArrayTellsANonEmptyArray) {
  struct Case {
    const char* text;
    bool result;
  } cases[] = {{"[1]", true}, {"[{}]", true}, {"  [ {} ]  ", true}, {"[]", false},
               {"{}", false}, {"", false},    {"[1", false},        {"[1] x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json obj;
    EXPECT_EQ(ParseJsonArray(c.text, obj), c.result);
  }
  json obj;
  ASSERT_TRUE(ParseJsonArray(R"([{"a":"b"},2])", obj));
  EXPECT_EQ(obj, json::parse(R"([{"a":"b"},2])"));
}

// Reading a row never exposes what is stored: a non-empty pass becomes the eight-asterisk mask,
// and an empty, null or absent pass becomes empty. AsJson sends "pass" only when passChanged is
// set, then as an upper-case hex digest of the typed text, or empty when the text was cleared.
TEST(CatalogueRecords, PupilPasswordNeverComesBackAndIsSentOnlyAsDigest) {
  struct Case {
    const char* name;
    const char* storedPass;  // JSON text of the row's "pass", nullptr for none
    bool typeNew;
    const char* typed;
    const char* mask;        // pass after reading the row
    const char* sent;        // "pass" of the change object, nullptr for no key
  } cases[] = {
      {"stored, untouched", R"("5EBE2294ECD0E0F08EAB7690D2A6EE69")", false, nullptr, "********", nullptr},
      {"none stored, untouched", R"("")", false, nullptr, "", nullptr},
      {"null stored", "null", false, nullptr, "", nullptr},
      {"no pass column", nullptr, false, nullptr, "", nullptr},
      {"typed anew", R"("X")", true, "secret", "********", "5EF50BDFAEBA5BE9DABDC9804099A663"},
      // The digest is taken over the Windows-1251 bytes.
      {"typed in Cyrillic", R"("")", true, "пароль", "", "749789E4982B0C563F6729AAC100A614"},
      {"cleared", R"("X")", true, "", "********", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values arrive as strings, as the database layer writes them; id_group "4" must come back as
    // the number 4 in the change object.
    std::string row = R"([{"id":"11","fio":"Петров Пётр","id_group":"4")";
    if (c.storedPass) row += std::string(R"(,"pass":)") + c.storedPass;
    row += "}]";

    TPupil pupil;
    ASSERT_TRUE(pupil.FromJson(row));
    EXPECT_EQ(pupil.id, 11);
    EXPECT_EQ(pupil.fio, "Петров Пётр");
    EXPECT_EQ(pupil.id_group, 4);
    EXPECT_EQ(pupil.pass, c.mask);
    EXPECT_FALSE(pupil.passChanged);

    if (c.typeNew) {
      pupil.pass = c.typed;
      pupil.passChanged = true;
    }
    const json change = pupil.AsJson();
    EXPECT_EQ(change.at("fio"), "Петров Пётр");
    EXPECT_EQ(change.at("id_group"), 4);
    EXPECT_FALSE(change.contains("id"));
    if (c.sent) {
      ASSERT_TRUE(change.contains("pass"));
      EXPECT_EQ(change.at("pass"), c.sent);
    } else {
      EXPECT_FALSE(change.contains("pass")) << change.dump();
    }
  }
}

// Reading a row again after an edit must not leave the flag set: the mask
// would otherwise be sent, hashed, as the pupil's new password.
TEST(CatalogueRecords, ReadingAPupilClearsAPendingPasswordChange) {
  TPupil pupil;
  pupil.pass = "typed";
  pupil.passChanged = true;
  ASSERT_TRUE(pupil.FromJson(R"([{"id":"1","fio":"A","id_group":"2","pass":"HASH"}])"));
  EXPECT_FALSE(pupil.passChanged);
  EXPECT_FALSE(pupil.AsJson().contains("pass"));
}

// ToJson must not throw on bytes that are not valid UTF-8, and the text it writes must read back.
TEST(CatalogueRecords, InvalidUtf8IsWrittenWithoutThrowing) {
  TGroup group;
  group.name = "7\xFF\xFE";
  std::string text;
  ASSERT_NO_THROW(text = group.ToJson());
  TGroup back;
  ASSERT_TRUE(back.FromJson(text));
  EXPECT_EQ(back.name, "7\xEF\xBF\xBD\xEF\xBF\xBD");  // each bad byte became U+FFFD
}

}  // namespace
}  // namespace lumora
