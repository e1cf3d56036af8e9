// Runs the built kvxbase on a hand-written base with every kind of question
// and one picture, and on bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/QuestionBase.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The tool path is fixed at build time from LUMORA_BINARY_DIR; SetUp stops every test early if the
// file is missing.
const std::string kTool = LUMORA_BINARY_DIR "/tools/kvxbase";
const std::string kId = "4551234500042";
// kPicture names the picture both inside the first question's text and on disk, in a folder named
// kId.
const std::string kPicture = "0123456789ABCDEF0123456789ABCDEF.emf";
const std::string kPictureBytes = "\x01\x00\x00\x00 EMF\xFF\x00 picture"s;

// Every kind once; the first question shows the picture.
std::string document(const std::string& header) {
  // Builds the base document as JSON text around the given FInfo body. FKey refers to variant ids,
  // not positions: "11," picks the second variant of the first question. In the matching question,
  // variants with index 0 form the left column and those with index 1 the right.
  return R"({"FQuestions":[)"
         R"({"FQuestion":"Столица Франции? [img])" + kPicture + R"([/img]","FKey":"11,","FQuestionID":1001,"FBaseID":0,"FBall":1,"FQuestionType":"_Один",)"
         R"("FVariants":[{"id":10,"value":"Лион","index":0},{"id":11,"value":"Париж","index":0}]},)"
         R"({"FQuestion":"Чётные числа","FKey":"10,12,","FQuestionID":1002,"FBaseID":0,"FBall":2,"FQuestionType":"_Несколько",)"
         R"("FVariants":[{"id":10,"value":"2","index":0},{"id":11,"value":"3","index":0},{"id":12,"value":"4","index":0}]},)"
         R"({"FQuestion":"По порядку","FKey":"12,10,11,","FQuestionID":1003,"FBaseID":0,"FBall":1,"FQuestionType":"_Послед",)"
         R"("FVariants":[{"id":10,"value":"два","index":0},{"id":11,"value":"три","index":0},{"id":12,"value":"один","index":0}]},)"
         R"({"FQuestion":"Соответствие","FKey":"10=13,11=12,","FQuestionID":1004,"FBaseID":0,"FBall":1,"FQuestionType":"_Соотв",)"
         R"("FVariants":[{"id":10,"value":"кот","index":0},{"id":11,"value":"пёс","index":0},{"id":12,"value":"гав","index":1},{"id":13,"value":"мяу","index":1}]},)"
         R"({"FQuestion":"2 + 2 = ?","FKey":"10,","FQuestionID":1005,"FBaseID":0,"FBall":1,"FQuestionType":"_Текст",)"
         R"("FVariants":[{"id":10,"value":"4","index":0}]}],)"
         R"("FInfo":{)" + header + "}}";
}

// A complete header; the bad-input test removes its "lang" field to make a document that make must
// reject.
const std::string kHeader =
    R"("id":)" + kId + R"(,"version":3,"subject":"География","theme":"Столицы","author":"Учитель",)"
    R"("password":"","lang":0,"time_limit":0,"id_test":0,"id_testing":0,"time_start":0,"srs":0,"userdata":"")";

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps an argument in single quotes for the shell that popen runs.
std::string quote(const std::string& arg) { return "'" + arg + "'"; }

// Four bytes, lowest first: u32(1) gives 01 00 00 00.
std::string u32(std::uint32_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
}
// A length-prefixed text: the byte count, then each ASCII character followed by a zero byte. For
// example, "ab" becomes 04 00 00 00 'a' 00 'b' 00.
std::string textBlock(std::string_view ascii) {
  std::string out = u32(static_cast<std::uint32_t>(ascii.size() * 2));
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

class KvxbaseTool : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body runs. Each test gets a folder named from the
  // process id and a counter, holding doc.json and, beside it, the picture in a folder named after
  // the base id.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTool)) << "build the kvxbase target first";
    static std::atomic<int> counter{0};
    dir = fs::temp_directory_path() / ("lumora_kvxbase_" + std::to_string(::getpid()) + "_" +
                                       std::to_string(counter++));
    fs::create_directories(dir / kId);
    write(dir / "doc.json", document(kHeader));
    write(dir / kId / kPicture, kPictureBytes);
  }
  void TearDown() override { fs::remove_all(dir); }

  static void write(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, before any run
    // reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Runs the tool with each argument single-quoted. Standard error goes to stderr.txt, which the
  // shell truncates on every call, so err holds only this run's text. code is -1 when popen fails
  // or the tool ends by a signal.
  ToolRun run(const std::vector<std::string>& args) {
    std::string command = quote(kTool);
    for (const std::string& a : args) command += " " + quote(a);
    const fs::path errFile = dir / "stderr.txt";
    command += " 2>" + quote(errFile.string());
    ToolRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readFile(errFile);
    return result;
  }

  fs::path dir;
};

// make writes the container. show must then list the header fields, each question with its
// variants, and each key both translated and raw.
TEST_F(KvxbaseTool, MakeThenShowListsQuestionsKindsAndKeys) {
  const std::string packbase = (dir / (kId + ".packbase")).string();
  const ToolRun made = run({"make", (dir / "doc.json").string(), packbase});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(made.err.empty());

  const ToolRun shown = run({"show", packbase});
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::string& out = shown.out;
  // Translated keys use letters for variants and positions for order. "12,10,11," becomes 3, 1, 2
  // because id 12 is the third variant. In the matching question, A and B are the left items 10
  // and 11, and 1 and 2 are the right items 12 and 13, so "10=13,11=12," reads A=2; B=1.
  for (const std::string& expected : {
           "id: " + kId, "subject: География"s, "theme: Столицы"s, "questions: 5"s,
           "1. Столица Франции? [img]" + kPicture + "[/img]", "B)* Париж"s,
           "kind: _Один\nkey: B (11,)"s,
           "kind: _Несколько\nkey: A, C (10,12,)"s,
           "kind: _Послед\nkey: 3, 1, 2 (12,10,11,)"s,
           "kind: _Соотв\nkey: A=2; B=1;  (10=13,11=12,)"s,
           "5. 2 + 2 = ?"s, "kind: _Текст\nkey: <пусто> (10,)"s,
       })
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n--- in ---\n" << out;
}

// The expected text is the input document parsed and serialised again, not the input bytes, so
// field order and spacing follow toJson.
TEST_F(KvxbaseTool, JsonGivesTheDocumentBack) {
  const std::string packbase = (dir / "b.packbase").string();
  ASSERT_EQ(run({"make", (dir / "doc.json").string(), packbase}).code, 0);
  const ToolRun json = run({"json", packbase});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto expected = ParseBaseDocument(document(kHeader));
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(json.out, expected->toJson() + "\n");
}

// unpack must recreate the picture and <kId>.jsc, which the project's loader then reads back.
TEST_F(KvxbaseTool, UnpackRecreatesTheBaseFileAndPictureAndPackRebuildsIt) {
  const std::string packbase = (dir / "b.packbase").string();
  ASSERT_EQ(run({"make", (dir / "doc.json").string(), packbase}).code, 0);
  const ToolRun unpacked = run({"unpack", packbase, (dir / "out").string()});
  ASSERT_EQ(unpacked.code, 0) << unpacked.err;
  EXPECT_EQ(readFile(dir / "out" / kId / kPicture), kPictureBytes);

  const std::string jsc = (dir / "out" / (kId + ".jsc")).string();
  std::unique_ptr<TQuestionBase> base;
  ASSERT_TRUE(LoadBase(base, jsc));
  EXPECT_EQ(base->FInfo.id, std::stoll(kId));
  EXPECT_EQ(base->QuestionsCount(), 5);

  // The unpacked files pack again into a container that unpacks the same.
  const std::string again = (dir / "again.packbase").string();
  // Packing the unpacked .jsc and unpacking it again must give a byte-identical .jsc and the same
  // picture bytes.
  const ToolRun packed = run({"pack", jsc, again});
  ASSERT_EQ(packed.code, 0) << packed.err;
  ASSERT_EQ(run({"unpack", again, (dir / "out2").string()}).code, 0);
  EXPECT_EQ(readFile(dir / "out2" / (kId + ".jsc")), readFile(jsc));
  EXPECT_EQ(readFile(dir / "out2" / kId / kPicture), kPictureBytes);
}

TEST_F(KvxbaseTool, BadInputGivesOneLineOnStandardErrorAndExitCodeOne) {
  write(dir / "x.txt", "text");
  // Two bytes followed by plain text, which cannot be read as a stored base.
  write(dir / "broken.jsc", "\x05\x02not a scrambled base");
  // A container built from u32 and textBlock pieces whose entry name begins with "..\\". Unpacking
  // it into un must not write escape.txt into the test folder.
  write(dir / "hostile.packbase",
        u32(1) + textBlock("kvxbase") + textBlock("..\\escape.txt") + u32(1) + "x");
  write(dir / "bad.json", "{\"FQuestions\":[");
  std::string noLang = kHeader;
  // Removes the 9 characters of "lang":0, so the header lacks that field.
  noLang.replace(noLang.find(R"("lang":0,)"), 9, "");
  write(dir / "nolang.json", document(noLang));
  // A copy of the document with no picture folder beside it, so its [img] reference cannot be
  // found.
  fs::create_directories(dir / "nopic");
  write(dir / "nopic" / "doc.json", document(kHeader));

  const std::string out = (dir / "o.packbase").string();
  // Missing files, wrong formats, an unknown command and a command without its argument; every
  // case must fail in the same way.
  const std::vector<std::vector<std::string>> cases = {
      {"show", (dir / "missing.jsc").string()},
      {"show", (dir / "x.txt").string()},
      {"json", (dir / "broken.jsc").string()},
      {"unpack", (dir / "hostile.packbase").string(), (dir / "un").string()},
      {"unpack", (dir / "missing.packbase").string(), (dir / "un").string()},
      {"pack", (dir / "x.txt").string(), out},
      {"make", (dir / "bad.json").string(), out},
      {"make", (dir / "nolang.json").string(), out},
      {"make", (dir / "nopic" / "doc.json").string(), out},
      {"make", (dir / "missing.json").string(), out},
      {"frobnicate", "x"},
      {"show"},
  };
  for (const auto& args : cases) {
    const ToolRun r = run(args);
    // Each failure message names its case by command and first argument.
    const std::string what = args[0] + " " + (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.code, 1) << what;
    EXPECT_TRUE(r.out.empty()) << what;
    EXPECT_EQ(r.err.rfind("kvxbase: ", 0), 0u) << what << ": " << r.err;
    // Exactly one newline, so the error is one line of text.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
  }
  // No failing make or pack may leave o.packbase behind, and the failed unpacks must leave un
  // absent or empty.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_TRUE(!fs::exists(dir / "un") || fs::is_empty(dir / "un"));

  // With no arguments the tool exits 1 and prints a usage text; only that the text is there is
  // checked, not that it is one line.
  const ToolRun usage = run({});
  EXPECT_EQ(usage.code, 1);
  EXPECT_NE(usage.err.find("usage: kvxbase"), std::string::npos);
}

}  // namespace
