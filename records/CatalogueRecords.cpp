/*
 * Reads and writes the row, change and exchange forms of rules, mark rules, pupils and classes.
 * Every text form goes through ParseJsonArray and uses only element 0. Row objects are read with
 * the lenient readers, so a missing or malformed column becomes 0 or empty instead of a failure.
 * The change objects leave out "id", and for rules and mark rules they take id_test from the
 * record, which FromJson never sets.
 */
#include "records/CatalogueRecords.h"

#include "core/Md5.h"
#include "core/Text.h"
#include "records/JsonFields.h"

namespace lumora {

using namespace jsonfields;

bool ParseJsonArray(std::string_view text, nlohmann::json& obj) {
  // With exceptions off, text that is not JSON gives a discarded value, which fails is_array, so
  // the result is false rather than a throw.
  obj = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  return obj.is_array() && !obj.empty();
}

namespace {

template <class Record>
bool fromArrayText(Record& record, std::string_view text) {
  nlohmann::json rows;
  if (!ParseJsonArray(text, rows)) return false;
  // Only the first row counts; further elements, such as a second SELECT row, are ignored.
  return record.FromJson(rows.at(0));
}

// The digest a stored password is compared with: MD5 of the Windows-1251
// bytes, so that Cyrillic passwords match those set on Russian Windows.
std::string passwordDigest(const std::string& password) {
  return Md5ToHex(Md5OfText(Utf8ToCp1251(password)));
}

}  // namespace

// TRule

bool TRule::FromJson(const nlohmann::json& json) {
  if (!json.is_object()) return false;
  id = ReadInt32(json, "id");
  id_base = ReadInt32(json, "id_base");
  id_file = ReadInt64(json, "id_file");
  quest_count = ReadInt32(json, "quest_count");
  ball = ReadInt32(json, "ball");
  return true;
}

bool TRule::FromJson(std::string_view text) { return fromArrayText(*this, text); }

nlohmann::json TRule::AsJson() const {
  return {{"id_base", id_base},
          {"quest_count", quest_count},
          {"ball", ball},
          {"id_test", id_test},
          {"id_file", std::to_string(id_file)}};
}

std::string TRule::ToJson() const { return Dump(nlohmann::json::array({AsJson()})); }

// TMarkRule

bool TMarkRule::FromJson(const nlohmann::json& json) {
  if (!json.is_object()) return false;
  id = ReadInt32(json, "id");
  ball_from = ReadInt32(json, "ball_from");
  ball_to = ReadInt32(json, "ball_to");
  info = ReadText(json, "info");
  result = ReadText(json, "result");
  return true;
}

bool TMarkRule::FromJson(std::string_view text) { return fromArrayText(*this, text); }

nlohmann::json TMarkRule::AsJson() const {
  return {{"id_test", id_test},
          {"ball_from", ball_from},
          {"ball_to", ball_to},
          {"info", info},
          {"result", result}};
}

std::string TMarkRule::ToJson() const { return Dump(nlohmann::json::array({AsJson()})); }

// TPupil

bool TPupil::FromJson(const nlohmann::json& json) {
  if (!json.is_object()) return false;
  id = ReadInt32(json, "id");
  fio = ReadText(json, "fio");
  id_group = ReadInt32(json, "id_group");
  // Any non-empty stored value becomes the mask and an empty one stays empty, so the editor can
  // tell "no password" from "password set" without seeing it.
  pass = ReadText(json, "pass").empty() ? std::string() : std::string(kPasswordMask);
  // pass now holds the mask or nothing, never a typed password: a flag left
  // over from an earlier edit would send the mask's digest as the password.
  passChanged = false;
  return true;
}

bool TPupil::FromJson(std::string_view text) { return fromArrayText(*this, text); }

nlohmann::json TPupil::AsJson() const {
  nlohmann::json out = {{"fio", fio}, {"id_group", id_group}};
  // Without passChanged the mask is never hashed or sent, so the stored password stays; with it,
  // an empty pass sends "" to clear it and anything else sends its digest.
  if (passChanged) out["pass"] = pass.empty() ? std::string() : passwordDigest(pass);
  return out;
}

std::string TPupil::ToJson() const { return Dump(nlohmann::json::array({AsJson()})); }

// TGroup

bool TGroup::FromJson(const nlohmann::json& json) {
  if (!json.is_object()) return false;
  id = ReadInt32(json, "id");
  name = ReadText(json, "name");
  return true;
}

bool TGroup::FromJson(std::string_view text) { return fromArrayText(*this, text); }

nlohmann::json TGroup::AsJson() const { return {{"name", name}}; }

std::string TGroup::ToJson() const { return Dump(nlohmann::json::array({AsJson()})); }

}  // namespace lumora
