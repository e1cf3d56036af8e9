// kvxbase: looks into question bases and builds them from hand-written
// documents, without the converter.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/FileUtils.h"
#include "core/PackData.h"
#include "core/BaseFiles.h"
#include "core/QuestionBase.h"
#include "core/Random.h"
#include "core/Text.h"

namespace fs = std::filesystem;

namespace {

// Printed to stdout for help and to stderr when no command is given.
constexpr const char* kUsage =
    "usage: kvxbase COMMAND ARGS\n"
    "  show FILE                   header and questions of a .jsc, .cld or .packbase\n"
    "  json FILE                   the base document of a .jsc, .cld or .packbase\n"
    "  unpack FILE.packbase DIR    writes every entry of a container below DIR\n"
    "  pack FILE.jsc OUT.packbase  packs a base file with its pictures (folder <id>/ beside it)\n"
    "  make DOC.json OUT.packbase  builds a base from a document; pictures in <id>/ beside it\n";

// One line on standard error; the exit code for bad input.
int fail(const std::string& message) {
  // Every error path returns through here, so a failure always prints one line and gives exit code
  // 1.
  std::cerr << "kvxbase: " << message << '\n';
  return 1;
}

// Removes a working folder however the command ends.
struct TempFolder {
  // An empty path means nothing is removed, which covers returns made before the folder is named.
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Splits only on CRLF, and empty pieces are dropped. For example, "a\r\n\r\nb" gives {"a", "b"},
// while a lone LF stays inside its line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Reports through fail() and hands its code back in code, so the caller can return it directly. A
// missing file and an unreadable base get different messages.
bool loadOrFail(const std::string& file, std::unique_ptr<TQuestionBase>& base, int& code) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    code = fail("no such file: " + file);
    return false;
  }
  if (!LoadBase(base, file)) {
    code = fail("not a readable base (.jsc, .cld or .packbase): " + file);
    return false;
  }
  return true;
}

int show(const std::string& file) {
  std::unique_ptr<TQuestionBase> base;
  int code = 0;
  if (!loadOrFail(file, base, code)) return code;
  const TBaseInfo& info = base->FInfo;
  std::cout << "id: " << info.id << "\nversion: " << info.version << "\nsubject: " << info.subject
            << "\ntheme: " << info.theme << "\nauthor: " << info.author
            << "\npassword: " << info.password << "\nlang: " << info.lang
            << "\ntime_limit: " << info.time_limit << "\nid_test: " << info.id_test
            << "\nid_testing: " << info.id_testing << "\ntime_start: " << info.time_start
            << "\nsrs: " << info.srs << "\nuserdata: " << info.userdata
            << "\nquestions: " << base->QuestionsCount() << "\n";
  for (int i = 0; i < base->QuestionsCount(); ++i) {
    const TQuestion& q = *base->GetQuestion(i);
    std::string block;
    // GetText numbers questions from 1. The lines are joined before HtmlToText, so markup that
    // spans lines is converted as a whole.
    for (const std::string& line : q.GetText(i + 1)) block += line + "\n";
    std::cout << "\n" << HtmlToText(block);
    // The key is printed both readable and raw, with the raw form in parentheses.
    std::cout << "kind: " << q.FQuestionType << "\nkey: " << q.KeyToText(q.FKey) << " (" << q.FKey
              << ")\npoints: " << q.FBall << "\n";
  }
  return 0;
}

int json(const std::string& file) {
  std::unique_ptr<TQuestionBase> base;
  int code = 0;
  if (!loadOrFail(file, base, code)) return code;
  std::cout << base->toJson() << "\n";
  return 0;
}

int unpack(const std::string& file, const std::string& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("no such file: " + file);
  // pack keeps a pointer to this stream. in is declared first, so it is destroyed after pack.
  std::fstream in(file, std::ios::in | std::ios::binary);
  if (!in) return fail("cannot open " + file);
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create folder " + dir + ": " + ec.message());
  TPackData pack;
  pack.setStream(&in);
  std::string target = dir;
  if (target.back() != fs::path::preferred_separator) target += fs::path::preferred_separator;
  if (!pack.unpack(target)) return fail("damaged or unsafe container, nothing unpacked: " + file);
  return 0;
}

int pack(const std::string& file, const std::string& out) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("no such file: " + file);
  std::unique_ptr<TQuestionBase> base;
  // The base is loaded only to check the file. PackBase then works from the file path, and the
  // loaded base is dropped.
  if (!LoadBase(base, file)) return fail("not a readable base file: " + file);
  if (!PackBase(file, out)) return fail("cannot pack " + file + " into " + out);
  return 0;
}

int make(const std::string& docFile, const std::string& out) {
  std::string text;
  if (!lumora::ReadWholeFile(docFile, text)) return fail("cannot read " + docFile);
  // A leading UTF-8 byte-order mark is removed, then the text is trimmed, before the document is
  // parsed.
  if (lumora::StartsWith(text, lumora::kUtf8Bom)) text.erase(0, lumora::kUtf8Bom.size());
  std::string error;
  std::unique_ptr<TQuestionBase> base = ParseBaseDocument(lumora::Trim(text), &error);
  if (!base) return fail("not a base document: " + docFile + ": " + (error.empty() ? "invalid" : error));

  const std::string id = std::to_string(base->FInfo.id);
  // Pictures are looked up in a folder named after the base id, next to the document.
  const fs::path pictures = fs::absolute(docFile).parent_path() / id;
  TempFolder work;
  // The pid and a random number keep parallel runs from sharing a folder. TempFolder removes it on
  // every return below.
  work.path = fs::temp_directory_path() /
              ("kvxbase_" + std::to_string(::getpid()) + "_" + std::to_string(lumora::Random(1000000)));
  std::error_code ec;
  fs::create_directories(work.path / id, ec);
  if (ec) return fail("cannot create working folder " + work.path.string() + ": " + ec.message());

  // Each picture name is checked before it is joined to a path, then copied into work/<id>/ with
  // the same layout. The .jsc is written beside that folder, where PackBase looks for pictures.
  for (const std::string& name : splitLines(base->GetImageList())) {
    if (!lumora::IsSafeRelativeName(name)) return fail("picture name leaves its folder: " + name);
    const fs::path from = pictures / lumora::StoredNameToPath(name);
    if (!fs::is_regular_file(from, ec)) return fail("picture missing: " + from.string());
    const fs::path to = work.path / id / lumora::StoredNameToPath(name);
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy picture " + from.string() + ": " + ec.message());
  }
  const std::string jsc = (work.path / (id + ".jsc")).string();
  if (!base->saveToFile(jsc)) return fail("cannot write " + jsc);
  if (!PackBase(jsc, out)) return fail("cannot write " + out);
  return 0;
}

}  // namespace

// help writes to stdout and exits 0. Running with no arguments prints usage to stderr and exits 1.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return 1;
  }
  const std::string& command = args[0];
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "--version") {
    std::cout << "kvxbase " << LUMORA_VERSION << "\n";
    return 0;
  }
  // Exceptions from any command become the same one-line failure with code 1.
  try {
    if (command == "show" && args.size() == 2) return show(args[1]);
    if (command == "json" && args.size() == 2) return json(args[1]);
    if (command == "unpack" && args.size() == 3) return unpack(args[1], args[2]);
    if (command == "pack" && args.size() == 3) return pack(args[1], args[2]);
    if (command == "make" && args.size() == 3) return make(args[1], args[2]);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // A known command with the wrong number of arguments also ends here.
  return fail("unknown command or wrong arguments: " + command + " (run kvxbase help)");
}
