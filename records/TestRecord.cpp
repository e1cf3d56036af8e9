// TTest: its row forms, its rule lists and the whole-test document.
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "core/Text.h"
#include "records/CatalogueRecords.h"
#include "records/JsonFields.h"

namespace lumora {

using namespace jsonfields;

namespace {

// The UTF-8 byte order mark: SaveToStream writes it before the document, and LoadFromStream strips
// it when the text starts with it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Every field LoadAll rejects ends here, so a bad whole-test document surfaces as an exception and
// never as a false return.
[[noreturn]] void marshallingError() { throw std::runtime_error("Marshalling error"); }

// Reads a JSON array of rows into records; false, and list untouched, when
// the text is not an array.
template <class Record>
bool loadList(std::string_view s, std::vector<Record>& list) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an array,
  // so bad text gives false here instead of throwing.
  const auto rows = nlohmann::json::parse(s.begin(), s.end(), nullptr, false);
  if (!rows.is_array()) return false;
  // Rows are built in a separate vector and moved into list only at the end, which is what keeps
  // list untouched on the false path.
  std::vector<Record> loaded;
  loaded.reserve(rows.size());
  for (const auto& row : rows) {
    Record record;
    record.FromJson(row);
    loaded.push_back(std::move(record));
  }
  list = std::move(loaded);
  return true;
}

// The three take helpers turn a false from the jsonfields readers into marshallingError, so any
// rejected field aborts the whole LoadAll.
void take32(const nlohmann::json& object, const char* key, std::int32_t& out) {
  if (!TakeInt32(object, key, out)) marshallingError();
}

void take64(const nlohmann::json& object, const char* key, std::int64_t& out) {
  if (!TakeInt64(object, key, out)) marshallingError();
}

void takeText(const nlohmann::json& object, const char* key, std::string& out) {
  if (!TakeText(object, key, out)) marshallingError();
}

// The element array under key: missing or null is an empty list, anything
// but an array of objects does not match.
const nlohmann::json& takeArray(const nlohmann::json& object, const char* key) {
  // The shared static empty array lets a missing or null key be iterated by reference like a
  // present one, without a copy.
  static const nlohmann::json empty = nlohmann::json::array();
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return empty;
  if (!it->is_array()) marshallingError();
  // Elements are all checked before any is read, so the field loops in LoadAll only ever see
  // objects.
  for (const auto& element : *it)
    if (!element.is_object()) marshallingError();
  return *it;
}

// The keys here and in markRuleDocument are the ones LoadAll reads back, so SaveAll's output loads
// again unchanged.
nlohmann::json ruleDocument(const TRule& r) {
  return {{"id", r.id},           {"id_test", r.id_test},         {"id_base", r.id_base},
          {"id_file", r.id_file}, {"quest_count", r.quest_count}, {"ball", r.ball}};
}

nlohmann::json markRuleDocument(const TMarkRule& m) {
  return {{"id", m.id},           {"id_test", m.id_test}, {"ball_from", m.ball_from},
          {"ball_to", m.ball_to}, {"info", m.info},       {"result", m.result}};
}

}  // namespace

// The row form reads each column through the Read helpers and returns false only when the row is
// not an object; Rules and MarkRules are left as they are.
bool TTest::FromJson(const nlohmann::json& json) {
  if (!json.is_object()) return false;
  id = ReadInt32(json, "id");
  subject = ReadText(json, "subject");
  time_limit = ReadInt32(json, "time_limit");
  shuffle = ReadInt32(json, "shuffle");
  show_questions = ReadInt32(json, "show_questions");
  show_answers = ReadInt32(json, "show_answers");
  id_file = ReadInt64(json, "id_file");
  version = ReadInt32(json, "version");
  attempt_limit = ReadInt32(json, "attempt_limit");
  return true;
}

// Only the first row of the array is used; at(0) throws rather than reading past the end should
// the array be empty.
bool TTest::FromJson(std::string_view text) {
  nlohmann::json rows;
  if (!ParseJsonArray(text, rows)) return false;
  return FromJson(rows.at(0));
}

// Unlike SaveAll this leaves out id; ToJson wraps the object in a one-element array, the shape
// FromJson(text) reads.
nlohmann::json TTest::AsJson() const {
  return {{"subject", subject},
          {"time_limit", time_limit},
          {"shuffle", shuffle},
          {"show_questions", show_questions},
          {"show_answers", show_answers},
          {"id_file", id_file},
          {"version", version},
          {"attempt_limit", attempt_limit}};
}

std::string TTest::ToJson() const { return Dump(nlohmann::json::array({AsJson()})); }

bool TTest::LoadRules(std::string_view s) { return loadList(s, Rules); }

bool TTest::LoadMarkRules(std::string_view s) { return loadList(s, MarkRules); }

// Text that does not parse, or parses to anything but an object, throws just like a bad field.
bool TTest::LoadAll(std::string_view s) {
  const auto doc = nlohmann::json::parse(s.begin(), s.end(), nullptr, false);
  if (!doc.is_object()) marshallingError();

  // Fill a fresh value so that a document failing half-way changes nothing.
  TTest test;
  take32(doc, "id", test.id);
  takeText(doc, "subject", test.subject);
  take32(doc, "time_limit", test.time_limit);
  take32(doc, "shuffle", test.shuffle);
  take32(doc, "show_questions", test.show_questions);
  take32(doc, "show_answers", test.show_answers);
  take64(doc, "id_file", test.id_file);
  take32(doc, "version", test.version);
  // Test files written before the attempt limit existed lack it.
  if (doc.contains("attempt_limit")) take32(doc, "attempt_limit", test.attempt_limit);

  // A missing or null Rules member loads no rules; each element is appended in document order,
  // then its fields are filled in place.
  for (const auto& element : takeArray(doc, "Rules")) {
    TRule& r = test.Rules.emplace_back();
    take32(element, "id", r.id);
    take32(element, "id_test", r.id_test);
    take32(element, "id_base", r.id_base);
    take64(element, "id_file", r.id_file);
    take32(element, "quest_count", r.quest_count);
    take32(element, "ball", r.ball);
  }
  for (const auto& element : takeArray(doc, "MarkRules")) {
    TMarkRule& m = test.MarkRules.emplace_back();
    take32(element, "id", m.id);
    take32(element, "id_test", m.id_test);
    take32(element, "ball_from", m.ball_from);
    take32(element, "ball_to", m.ball_to);
    takeText(element, "info", m.info);
    takeText(element, "result", m.result);
  }

  *this = std::move(test);
  return true;
}

// Writes every field LoadAll reads, and always writes Rules and MarkRules as arrays, even empty
// ones.
std::string TTest::SaveAll() const {
  nlohmann::json doc = {{"id", id},
                        {"subject", subject},
                        {"time_limit", time_limit},
                        {"shuffle", shuffle},
                        {"show_questions", show_questions},
                        {"show_answers", show_answers},
                        {"id_file", id_file},
                        {"version", version},
                        {"attempt_limit", attempt_limit}};
  // The assignment returns the element stored in doc, so rules and markRules are references into
  // doc and the pushes land there.
  auto& rules = doc["Rules"] = nlohmann::json::array();
  for (const auto& r : Rules) rules.push_back(ruleDocument(r));
  auto& markRules = doc["MarkRules"] = nlohmann::json::array();
  for (const auto& m : MarkRules) markRules.push_back(markRuleDocument(m));
  return Dump(doc);
}

// Clearing first resets the eof or fail state of an earlier read, which would otherwise make seekg
// fail at once.
bool TTest::LoadFromStream(std::istream& stream) {
  stream.clear();
  if (!stream.seekg(0, std::ios::beg)) stream.clear();  // not seekable: read what is left
  std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  // An empty stream gives false, while non-empty text that is no valid document throws from
  // LoadAll.
  if (text.empty()) return false;
  std::string_view body = text;
  if (StartsWith(body, kBom)) body.remove_prefix(kBom.size());
  return LoadAll(body);
}

void TTest::SaveToStream(std::ostream& stream) const {
  stream << kBom << SaveAll() << "\r\n";
}

// Emptying the buffer and its state first makes the stream hold only this test; the cast selects
// the ostream overload instead of calling this one again.
void TTest::SaveToStream(std::stringstream& stream) const {
  stream.str(std::string());
  stream.clear();
  SaveToStream(static_cast<std::ostream&>(stream));
}

}  // namespace lumora
