// The base document (JSON) and the base files that carry it: ".jsc" and
// ".cld" (scrambled document) and ".packbase" (container with pictures).
// The document's reader is in BaseDocumentReader.cpp.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "core/FileUtils.h"
#include "core/PackData.h"
#include "core/QuestionBase.h"
#include "core/StreamCrypt.h"
#include "core/Text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Bytes up to and including the space, as Trim has them, cut off without
// copying the document.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// Leaves base untouched unless the parse succeeds, so a failed load keeps whatever base was there.
bool parseInto(std::unique_ptr<TQuestionBase>& base, std::string_view text) {
  // The BOM goes first because its bytes are above space and would survive trimming.
  if (lumora::StartsWith(text, lumora::kUtf8Bom)) text.remove_prefix(lumora::kUtf8Bom.size());
  auto parsed = ParseBaseDocument(trimmed(text));
  if (!parsed) return false;
  base = std::move(parsed);
  return true;
}

}  // namespace

// Builds the document in the shape ParseBaseDocument reads back: every question with its variants,
// then FInfo.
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
  // letters is written only when non-empty. The reader takes it as an optional text field.
  if (!i.letters.empty()) info["letters"] = i.letters;
  const json doc = {{"FQuestions", std::move(questions)}, {"FInfo", std::move(info)}};
  // Texts with stray bytes are written with U+FFFD rather than refused.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool TQuestionBase::saveToFile(const std::string& fileName) const {
  try {
    // A saved file is a BOM, the JSON and a CRLF. parseInto strips the BOM and the trailing blank
    // bytes again, so a saved base reloads.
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
    // A failed decryption, a failed parse or any exception gives false, with base unchanged.
    if (!DecryptStream(scrambled, plain)) return false;
    return parseInto(base, plain);
  } catch (...) {
    return false;
  }
}

bool LoadBase(std::unique_ptr<TQuestionBase>& base, const std::string& fileName) {
  try {
    // The extension is compared upper-cased, so ".Jsc" and ".jsc" load alike.
    const std::string ext = lumora::AsciiUpper(fs::path(fileName).extension().string());
    std::string scrambled;
    if (ext == ".JSC" || ext == ".CLD") {
      if (!lumora::ReadWholeFile(fileName, scrambled)) return false;
    } else if (ext == ".PACKBASE") {
      // Entry 1's data is block 2; nothing is unpacked to disk.
      std::fstream file(fileName, std::ios::in | std::ios::binary);
      // A file that cannot be opened gives false before any pack reading.
      if (!file) return false;
      TPackData pack;
      pack.setStream(&file);
      if (!pack.seek(2) || !pack.getStream(scrambled)) return false;
    } else {
      // Any other extension is refused without reading the file.
      return false;
    }
    // All three file kinds lead to the same scrambled document and the same loader.
    return LoadBaseFromScrambled(base, scrambled);
  } catch (...) {
    return false;
  }
}
