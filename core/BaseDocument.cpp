// The base document (JSON) and the base files that carry it: ".jsc" and
// ".cld" (scrambled document) and ".packbase" (container with pictures).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "core/FileUtils.h"
#include "core/PackData.h"
#include "core/QuestionBase.h"
#include "core/StreamCrypt.h"
#include "core/Text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kMarshallingError = "Marshalling error";
// Variant ids run 10..99.
constexpr std::size_t kMaxVariants = 90;

struct MarshallingError : std::runtime_error {
  MarshallingError() : std::runtime_error(kMarshallingError) {}
};

template <typename Int>
Int readInt(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw MarshallingError();
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) throw MarshallingError();
    return static_cast<Int>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
      throw MarshallingError();
    return static_cast<Int>(v);
  }
  throw MarshallingError();
}

// Missing or null reads empty; a number or a Boolean reads as its JSON text.
std::string readText(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_structured()) throw MarshallingError();
  return it->dump();
}

// Missing or null reads as an empty array.
const json& readArray(const json& object, const char* key) {
  static const json kEmpty = json::array();
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw MarshallingError();
  return *it;
}

TVariant readVariant(const json& node) {
  if (!node.is_object()) throw MarshallingError();
  TVariant v;
  v.id = readInt<std::int32_t>(node, "id");
  v.value = readText(node, "value");
  v.index = readInt<std::int32_t>(node, "index");
  return v;
}

std::unique_ptr<TQuestion> readQuestion(const json& node) {
  if (!node.is_object()) throw MarshallingError();
  auto q = std::make_unique<TQuestion>();
  q->FQuestion = readText(node, "FQuestion");
  q->FKey = readText(node, "FKey");
  q->FQuestionID = readInt<std::int64_t>(node, "FQuestionID");
  q->FBaseID = readInt<std::int64_t>(node, "FBaseID");
  q->FBall = readInt<std::int32_t>(node, "FBall");
  const json& variants = readArray(node, "FVariants");
  if (variants.size() > kMaxVariants) throw MarshallingError();
  for (const json& v : variants) q->FVariants.push_back(readVariant(v));
  q->FQuestionType = readText(node, "FQuestionType");
  return q;
}

TBaseInfo readInfo(const json& root) {
  const auto it = root.find("FInfo");
  if (it == root.end() || !it->is_object()) throw MarshallingError();
  const json& node = *it;
  TBaseInfo info;
  info.id = readInt<std::int64_t>(node, "id");
  info.version = readInt<std::int32_t>(node, "version");
  info.subject = readText(node, "subject");
  info.theme = readText(node, "theme");
  info.author = readText(node, "author");
  info.password = readText(node, "password");
  info.lang = readInt<std::int32_t>(node, "lang");
  info.time_limit = readInt<std::int32_t>(node, "time_limit");
  info.id_test = readInt<std::int32_t>(node, "id_test");
  info.id_testing = readInt<std::int32_t>(node, "id_testing");
  info.time_start = readInt<std::int64_t>(node, "time_start");
  info.srs = readInt<std::int32_t>(node, "srs");
  info.userdata = readText(node, "userdata");
  return info;
}

bool parseInto(std::unique_ptr<TQuestionBase>& base, std::string_view text) {
  if (lumora::StartsWith(text, lumora::kUtf8Bom)) text.remove_prefix(lumora::kUtf8Bom.size());
  auto parsed = ParseBaseDocument(lumora::Trim(text));
  if (!parsed) return false;
  base = std::move(parsed);
  return true;
}

}  // namespace

std::string TQuestionBase::toJson() const {
  json questions = json::array();
  for (const auto& q : FQuestions) {
    json variants = json::array();
    for (const TVariant& v : q->FVariants)
      variants.push_back({{"id", v.id}, {"value", v.value}, {"index", v.index}});
    questions.push_back({{"FQuestion", q->FQuestion},
                         {"FKey", q->FKey},
                         {"FQuestionID", q->FQuestionID},
                         {"FBaseID", q->FBaseID},
                         {"FBall", q->FBall},
                         {"FVariants", std::move(variants)},
                         {"FQuestionType", q->FQuestionType}});
  }
  const TBaseInfo& i = FInfo;
  json info = {{"id", i.id},           {"version", i.version},       {"subject", i.subject},
               {"theme", i.theme},     {"author", i.author},         {"password", i.password},
               {"lang", i.lang},       {"time_limit", i.time_limit}, {"id_test", i.id_test},
               {"id_testing", i.id_testing}, {"time_start", i.time_start}, {"srs", i.srs},
               {"userdata", i.userdata}};
  const json doc = {{"FQuestions", std::move(questions)}, {"FInfo", std::move(info)}};
  // Texts with stray bytes are written with U+FFFD rather than refused.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::unique_ptr<TQuestionBase> ParseBaseDocument(std::string_view text, std::string* error) {
  try {
    const json root = json::parse(text);
    if (!root.is_object()) throw MarshallingError();
    auto base = std::make_unique<TQuestionBase>();
    base->FInfo = readInfo(root);
    for (const json& q : readArray(root, "FQuestions")) base->FQuestions.push_back(readQuestion(q));
    return base;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = kMarshallingError;
  }
  return nullptr;
}

bool TQuestionBase::saveToFile(const std::string& fileName) const {
  try {
    const std::string plain = std::string(lumora::kUtf8Bom) + toJson() + "\r\n";
    EncryptToFile(plain, fileName);
    return true;
  } catch (...) {
    return false;
  }
}

bool LoadBaseFromScrambled(std::unique_ptr<TQuestionBase>& base, std::string_view scrambled) {
  try {
    std::string plain;
    if (!DecryptStream(scrambled, plain)) return false;
    return parseInto(base, plain);
  } catch (...) {
    return false;
  }
}

bool LoadBase(std::unique_ptr<TQuestionBase>& base, const std::string& fileName) {
  try {
    const std::string ext = lumora::AsciiUpper(fs::path(fileName).extension().string());
    std::string scrambled;
    if (ext == ".JSC" || ext == ".CLD") {
      if (!lumora::ReadWholeFile(fileName, scrambled)) return false;
    } else if (ext == ".PACKBASE") {
      // Entry 1's data is block 2; nothing is unpacked to disk.
      std::fstream file(fileName, std::ios::in | std::ios::binary);
      if (!file) return false;
      TPackData pack;
      pack.setStream(&file);
      if (!pack.seek(2) || !pack.getStream(scrambled)) return false;
    } else {
      return false;
    }
    return LoadBaseFromScrambled(base, scrambled);
  } catch (...) {
    return false;
  }
}
