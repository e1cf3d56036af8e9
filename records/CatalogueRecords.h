#pragma once
// Catalogue records that the administrator program edits and the server
// stores: tests with their rules and mark rules, pupils and classes.
//
// Each record has three JSON forms:
//  - the row object (a database row, every value possibly text), read by
//    FromJson(object);
//  - the change object, written by AsJson: the columns the server fills,
//    never "id" (the row id travels beside it in the command);
//  - the exchange text «[{change object}]», written by ToJson and read by
//    FromJson(text), which also takes any array whose element 0 is a row
//    object, such as a SELECT answer.
// A test is also written whole, with its rules, as one document: the test
// file "test.dat" of a test container and of a test download.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora {

// Parses text into obj; true when it is an array with at least one element.
// Never throws: text that is not JSON leaves obj discarded.
bool ParseJsonArray(std::string_view text, nlohmann::json& obj);

// Which questions a test draws from one base.
struct TRule {
  std::int32_t id = 0;           // row id in test_rules
  std::int32_t id_test = 0;      // owning test; FromJson leaves it alone
  std::int32_t id_base = 0;      // row id of the base in bases
  std::int64_t id_file = 0;      // the base's identity: names its .jsc and .packbase
  std::int32_t quest_count = 0;  // questions drawn from the base
  std::int32_t ball = 0;         // points for each of them

  // False when json is not an object; otherwise reads the row's keys.
  bool FromJson(const nlohmann::json& json);
  // The text forms: a literal or a std::string must not convert into a JSON
  // value, so each has its own overload.
  bool FromJson(std::string_view text);
  bool FromJson(const std::string& text) { return FromJson(std::string_view(text)); }
  bool FromJson(const char* text) { return FromJson(std::string_view(text)); }
  nlohmann::json AsJson() const;  // "id_file" as a string of digits
  std::string ToJson() const;

  bool operator==(const TRule&) const = default;
};

// Which mark a score range gives.
struct TMarkRule {
  std::int32_t id = 0;
  std::int32_t id_test = 0;    // owning test; FromJson leaves it alone
  std::int32_t ball_from = 0;  // lower end of the score range
  std::int32_t ball_to = 0;    // upper end of the score range
  std::string info;            // message shown with the mark
  std::string result;          // the mark

  bool FromJson(const nlohmann::json& json);
  bool FromJson(std::string_view text);
  bool FromJson(const std::string& text) { return FromJson(std::string_view(text)); }
  bool FromJson(const char* text) { return FromJson(std::string_view(text)); }
  nlohmann::json AsJson() const;
  std::string ToJson() const;

  bool operator==(const TMarkRule&) const = default;
};

struct TTest {
  std::int32_t id = 0;
  std::string subject;               // name of the test
  std::int32_t time_limit = 0;       // minutes; 0 = none
  std::int32_t shuffle = 0;          // 1: shuffle questions and variants
  std::int32_t show_questions = 0;   // 1: the result page lists the questions
  std::int32_t show_answers = 0;     // 1: that listing shows the right answers
  std::int64_t id_file = 0;          // identifier of the test's transfer file
  std::int32_t version = 0;          // version of the test definition
  // Attempts a pupil may use (graded results); 0 = unlimited. An extra
  // member of every JSON form: older readers skip it, and a document
  // without it reads as unlimited.
  std::int32_t attempt_limit = 0;
  std::vector<TRule> Rules;          // in order
  std::vector<TMarkRule> MarkRules;  // in order

  // Row forms; Rules and MarkRules are not touched.
  bool FromJson(const nlohmann::json& json);
  bool FromJson(std::string_view text);
  bool FromJson(const std::string& text) { return FromJson(std::string_view(text)); }
  bool FromJson(const char* text) { return FromJson(std::string_view(text)); }
  nlohmann::json AsJson() const;  // "id_file" as an integer
  std::string ToJson() const;

  // Rules (MarkRules) := one record per element of the array S (a SELECT
  // answer, possibly empty). False, and nothing changed, when S is no array.
  bool LoadRules(std::string_view s);
  bool LoadMarkRules(std::string_view s);

  // The whole-test document. LoadAll replaces the whole record, or throws
  // std::runtime_error("Marshalling error") and leaves it as it was.
  bool LoadAll(std::string_view s);
  std::string SaveAll() const;

  // The test file: UTF-8 with byte-order mark, the document, CR LF.
  // LoadFromStream reads the stream from its start; false when it is empty
  // (or unreadable); throws as LoadAll for a document that does not match.
  bool LoadFromStream(std::istream& stream);
  // Writes the test file at the stream's position; give it an empty stream
  // (a file opened with truncation). A string stream is emptied first.
  void SaveToStream(std::ostream& stream) const;
  void SaveToStream(std::stringstream& stream) const;

  bool operator==(const TTest&) const = default;
};

// A pupil (administrator program only).
struct TPupil {
  std::int32_t id = 0;
  std::string fio;           // full name
  bool passChanged = false;  // set by the editor when a password was typed; never sent
  std::int32_t id_group = 0; // the pupil's class
  std::string pass;          // typed password, or the mask "********" for a stored one

  // A stored password never reaches the editor: "pass" becomes the mask.
  bool FromJson(const nlohmann::json& json);
  bool FromJson(std::string_view text);
  bool FromJson(const std::string& text) { return FromJson(std::string_view(text)); }
  bool FromJson(const char* text) { return FromJson(std::string_view(text)); }
  // "pass" only when passChanged: the digest of the typed password, or ""
  // when it was cleared.
  nlohmann::json AsJson() const;
  std::string ToJson() const;

  bool operator==(const TPupil&) const = default;
};

// A class of pupils (administrator program only).
struct TGroup {
  std::int32_t id = 0;
  std::string name;

  bool FromJson(const nlohmann::json& json);
  bool FromJson(std::string_view text);
  bool FromJson(const std::string& text) { return FromJson(std::string_view(text)); }
  bool FromJson(const char* text) { return FromJson(std::string_view(text)); }
  nlohmann::json AsJson() const;
  std::string ToJson() const;

  bool operator==(const TGroup&) const = default;
};

// The text shown instead of a stored password.
inline constexpr std::string_view kPasswordMask = "********";

}  // namespace lumora
