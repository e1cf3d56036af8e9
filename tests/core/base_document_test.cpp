// The base document and the files that carry it: ".jsc"/".cld" (scrambled)
// and ".packbase" (container), with the fixtures built byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/BaseFiles.h"
#include "core/QuestionBase.h"
#include "core/Text.h"

namespace fs = std::filesystem;

namespace {

// Tests how question bases are read, written and carried in files. The bases are a JSON document
// with a header and questions, a scrambled ".jsc"/".cld" file, and a ".packbase" container that
// also holds pictures. Fixtures are built here byte by byte: scrambleByHand and baseFileBytes make
// a scrambled file, and le32, block and textBlock make container bytes. readContainer parses what
// PackBase writes. TempDir gives each test its own scratch folder, which the file tests need
// because LoadBase, saveToFile, PackBase, UnpackFirst and DeleteFolder all work on real paths.
// kDocument is the reference document that expectDocumentBase checks field by field.
const std::string kQuestion1 =
    R"({"FQuestion":"Столица <b>России</b>?","FKey":"81,","FQuestionID":4200000000012345,)"
    R"("FBaseID":0,"FBall":0,"FVariants":[{"id":37,"value":"Казань","index":0},)"
    R"({"id":81,"value":"Москва\\nгород","index":0}],"FQuestionType":"_Один"})";
// The second question is a matching kind whose key pairs variant ids, with a negative identity and
// a nonzero base id and ball, so signed and nonzero integers are read.
const std::string kQuestion2 =
    R"({"FQuestion":"Соотнесите","FKey":"12=34,56=78,","FQuestionID":-5,"FBaseID":99,)"
    R"("FBall":2,"FVariants":[{"id":12,"value":"a","index":0},{"id":56,"value":"b","index":0},)"
    R"({"id":34,"value":"1","index":1},{"id":78,"value":"2","index":1}],"FQuestionType":"_Соотв"})";
// The header fills every field the reader knows. userdata is JSON nested inside a string, so it
// must come back as text and not as an object.
const std::string kInfo =
    R"({"id":4200000000099999,"version":3,"subject":"География","theme":"Города",)"
    R"("author":"Иванова","password":"5EBE2294ECD0E0F08EAB7690D2A6EE69","lang":1,)"
    R"("time_limit":600,"id_test":7,"id_testing":12,"time_start":1700000000,"srs":1234567,)"
    R"("userdata":"{\"a\":1}"})";
// Several cases below replace the first occurrence of a piece of this text, so each piece they
// search for must appear here exactly as written.
const std::string kDocument =
    R"({"FQuestions":[)" + kQuestion1 + "," + kQuestion2 + R"(],"FInfo":)" + kInfo + "}";

// Scrambled with A = 5, B = 1 and a known pad, as the reader expects it.
std::string scrambleByHand(std::string_view plain) {
  // The pad length is A times B, here 5 times 1, which matches the five pad bytes written after
  // the two header bytes.
  const std::string pad = "\x11\x22\x33\x44\x55";
  // Layout: byte A, byte B, the pad, then the body. Body byte i is XORed with pad[i % 5], so body
  // byte 7 uses pad[2].
  std::string out = "\x05\x01" + pad;
  for (std::size_t i = 0; i < plain.size(); ++i) out += static_cast<char>(plain[i] ^ pad[i % 5]);
  return out;
}

std::string baseFileBytes(std::string_view document) {
  // The plain text framed as the saver frames it, with a UTF-8 byte-order mark first and CR LF
  // last. SaveThenLoadGivesTheSameBase checks the same framing.
  return scrambleByHand(std::string(lumora::kUtf8Bom) + std::string(document) + "\r\n");
}

// Little-endian 32-bit encoding, so le32(2) gives the bytes 02 00 00 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A block is a 32-bit length prefix followed by exactly that many bytes.
std::string block(std::string_view bytes) { return le32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes); }

// ASCII text as a UTF-16LE block.
std::string textBlock(std::string_view ascii) {
  // Each ASCII character is followed by a zero byte, so "kvxbase" becomes a 14-byte block whose
  // prefix is 14.
  std::string units;
  for (char c : ascii) {
    units += c;
    units += '\0';
  }
  return block(units);
}

// One container entry: the decoded entry name and its raw data bytes.
struct Entry {
  std::string name;
  std::string data;
};

// Reads a container written by PackBase: count, content type, entries.
bool readContainer(const std::string& bytes, std::string& type, std::vector<Entry>& entries) {
  // pos moves forward through bytes. Every reader checks bounds before it reads, so a short input
  // gives false and never reads past the end.
  std::size_t pos = 0;
  auto u32 = [&](std::uint32_t& v) {
    if (pos + 4 > bytes.size()) return false;
    v = 0;
    // The loop goes from the highest byte down, which rebuilds the little-endian value written by
    // le32.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)]);
    pos += 4;
    return true;
  };
  auto blk = [&](std::string& out) {
    std::uint32_t n = 0;
    // The length check comes before substr, so a length prefix larger than the rest of the input
    // fails here.
    if (!u32(n) || pos + n > bytes.size()) return false;
    out = bytes.substr(pos, n);
    pos += n;
    return true;
  };
  auto utf16 = [](const std::string& b) {
    std::string s;
    // Only the low byte of each UTF-16LE unit is kept, which is correct only for ASCII names such
    // as the ones these tests use.
    for (std::size_t i = 0; i < b.size(); i += 2) s += b[i];
    return s;
  };
  std::uint32_t count = 0;
  std::string raw;
  // The entry count comes first and then the content-type block; each entry is a name block
  // followed by a data block.
  if (!u32(count) || !blk(raw)) return false;
  type = utf16(raw);
  for (std::uint32_t k = 0; k < count; ++k) {
    Entry e;
    if (!blk(raw) || !blk(e.data)) return false;
    e.name = utf16(raw);
    // Entries are appended, so the caller passes in an empty vector.
    entries.push_back(std::move(e));
  }
  // Trailing bytes after the last entry make the container invalid, which catches a wrong count.
  return pos == bytes.size();
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus a counter shared by all fixtures keeps folders apart between tests and
    // between concurrent test processes.
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("lumora_basedoc_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Clears anything left behind by an earlier run that used the same name before the folder is
    // created again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a cleanup failure from throwing inside TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, std::string_view bytes) const {
    // Parent folders are created first, so a test can write nested paths such as "work/123/a.jpg"
    // in one call.
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::string bytes;
    // A read failure is reported but does not stop the test; the caller then gets whatever was
    // read, usually nothing.
    EXPECT_TRUE(lumora::ReadWholeFile(path(name), bytes)) << name;
    return bytes;
  }
  fs::path dir_;
};

// Checks every header field and enough of each question to prove that integers, texts, kinds and
// variant order all survived.
void expectDocumentBase(const TQuestionBase& b) {
  EXPECT_EQ(b.FInfo.id, 4200000000099999);
  EXPECT_EQ(b.FInfo.version, 3);
  EXPECT_EQ(b.FInfo.subject, "География");
  EXPECT_EQ(b.FInfo.theme, "Города");
  EXPECT_EQ(b.FInfo.author, "Иванова");
  EXPECT_EQ(b.FInfo.password, "5EF50BDFAEBA5BE9DABDC9804099A663");
  EXPECT_EQ(b.FInfo.lang, 1);
  EXPECT_EQ(b.FInfo.time_limit, 600);
  EXPECT_EQ(b.FInfo.id_test, 7);
  EXPECT_EQ(b.FInfo.id_testing, 12);
  EXPECT_EQ(b.FInfo.time_start, 1700000000);
  EXPECT_EQ(b.FInfo.srs, 1234567);
  // The nested JSON in userdata is unescaped once and kept as text.
  EXPECT_EQ(b.FInfo.userdata, R"({"a":1})");
  ASSERT_EQ(b.QuestionsCount(), 2);
  const TQuestion& q1 = *b.GetQuestion(0);
  EXPECT_EQ(q1.FQuestion, "Столица <b>России</b>?");
  EXPECT_EQ(q1.FKey, "81,");
  EXPECT_EQ(q1.FQuestionID, 4200000000012345);
  EXPECT_EQ(q1.FBaseID, 0);
  EXPECT_EQ(q1.FBall, 0);
  EXPECT_EQ(q1.FQuestionType, kKindOne);
  ASSERT_EQ(q1.VariantsCount(), 2);
  EXPECT_EQ(q1.GetVariant(1).id, 81);
  // The document's JSON escape "\\" decodes to one backslash, so the value holds a backslash and
  // an n, not a line break.
  EXPECT_EQ(q1.GetVariant(1).value, "Москва\\nгород");
  const TQuestion& q2 = *b.GetQuestion(1);
  EXPECT_EQ(q2.FQuestionID, -5);
  EXPECT_EQ(q2.FBaseID, 99);
  EXPECT_EQ(q2.FBall, 2);
  EXPECT_EQ(q2.FQuestionType, kKindMatch);
  ASSERT_EQ(q2.VariantsCount(), 4);
  EXPECT_EQ(q2.GetVariant(3).id, 78);
  EXPECT_EQ(q2.GetVariant(3).index, 1);
}

// The reference document loads with nothing refused and nothing lost.
TEST(BaseDocument, ReadsEveryKey) {
  std::string error;
  const auto base = ParseBaseDocument(kDocument, &error);
  ASSERT_NE(base, nullptr) << error;
  expectDocumentBase(*base);
}

// Each case swaps one piece of kDocument and states whether the result must load. The cases show
// that a missing integer fails while a missing or null text reads as allowed, that integers must
// be JSON integers within 32 or 64 bits, and that each structure must have its expected JSON type.
TEST(BaseDocument, ReaderIsStrictAboutIntegersAndStructures) {
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"header without lang", R"("lang":1,)", "", false},
      {"header without author", R"("author":"Иванова",)", "", true},
      {"lang as text", R"("lang":1,)", R"("lang":"1",)", false},
      {"lang as float", R"("lang":1,)", R"("lang":1.0,)", false},
      {"lang as fraction", R"("lang":1,)", R"("lang":1.5,)", false},
      {"lang null", R"("lang":1,)", R"("lang":null,)", false},
      {"lang Boolean", R"("lang":1,)", R"("lang":true,)", false},
      {"lang past 32 bits", R"("lang":1,)", R"("lang":2147483648,)", false},
      {"lang at the 32-bit floor", R"("lang":1,)", R"("lang":-2147483648,)", true},
      {"ball past 32 bits", R"("FBall":2,)", R"("FBall":-2147483649,)", false},
      {"identity past 64 bits", R"("FQuestionID":4200000000012345,)",
       R"("FQuestionID":9223372036854775808,)", false},
      {"largest identity", R"("FQuestionID":4200000000012345,)",
       R"("FQuestionID":9223372036854775807,)", true},
      {"variant without id", R"({"id":37,"value":"Казань","index":0})", R"({"value":"x","index":0})", false},
      {"variant without value", R"({"id":37,"value":"Казань","index":0})", R"({"id":37,"index":0})", true},
      {"variant not an object", R"({"id":37,"value":"Казань","index":0})", "37", false},
      {"question not an object", kQuestion1, R"("text")", false},
      {"author null", R"("author":"Иванова")", R"("author":null)", true},
      {"author an object", R"("author":"Иванова")", R"("author":{})", false},
      {"author an array", R"("author":"Иванова")", R"("author":["a"])", false},
      {"key an object", R"("FKey":"81,")", R"("FKey":{"a":1})", false},
      {"variants missing", R"("FVariants":[{"id":12,"value":"a","index":0},{"id":56,"value":"b","index":0},{"id":34,"value":"1","index":1},{"id":78,"value":"2","index":1}],)", "", true},
      {"variants an object",
       R"("FVariants":[{"id":37,"value":"Казань","index":0},{"id":81,"value":"Москва\\nгород","index":0}])",
       R"("FVariants":{"id":37})", false},
      {"questions null", R"("FQuestions":[)" + kQuestion1 + "," + kQuestion2 + "]",
       R"("FQuestions":null)", true},
      {"questions an object", R"("FQuestions":[)" + kQuestion1 + "," + kQuestion2 + "]",
       R"("FQuestions":{})", false},
      {"header missing", R"(,"FInfo":)" + kInfo, "", false},
      {"header an array", R"("FInfo":)" + kInfo, R"("FInfo":[])", false},
      {"not JSON", "}", "", false},
      {"trailing text", kDocument, kDocument + "x", false},
      {"an array, not an object", kDocument, "[" + kDocument + "]", false},
  };
  for (const Case& c : cases) {
    // Only the first occurrence is replaced. The ASSERT stops the test if a case's text is not in
    // the fixture, which would otherwise make the case test nothing.
    const std::size_t at = kDocument.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    std::string doc = kDocument;
    doc.replace(at, c.from.size(), c.to);
    std::string error;
    const auto base = ParseBaseDocument(doc, &error);
    EXPECT_EQ(base != nullptr, c.loads) << c.what << ": " << error;
    if (!c.loads) {
      // Every refusal must also explain itself through the error text.
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
}

// A header that has every integer but no texts loads with empty texts, while removing srs, an
// integer, gives the generic shape error.
TEST(BaseDocument, MissingTextsReadEmptyAndMissingIntegersFail) {
  const auto noAuthor = ParseBaseDocument(
      R"({"FInfo":{"id":1,"version":0,"lang":0,"time_limit":0,"id_test":0,"id_testing":0,"time_start":0,"srs":0}})");
  ASSERT_NE(noAuthor, nullptr);
  EXPECT_EQ(noAuthor->QuestionsCount(), 0);
  EXPECT_EQ(noAuthor->FInfo.id, 1);
  EXPECT_TRUE(noAuthor->FInfo.author.empty());
  EXPECT_TRUE(noAuthor->FInfo.userdata.empty());
  // A header without letters reads as the default alphabet.
  EXPECT_TRUE(noAuthor->FInfo.letters.empty()) << "an older base reads as Latin";
  std::string error;
  EXPECT_EQ(ParseBaseDocument(
                R"({"FInfo":{"id":1,"version":0,"lang":0,"time_limit":0,"id_test":0,"id_testing":0,"time_start":0}})",
                &error),
            nullptr);
  EXPECT_EQ(error, "Marshalling error");
}

// The variant alphabet is written only when it is not the default, so a
// Latin base's document is what older programs wrote; it reads back.
TEST(BaseDocument, CyrillicLettersAreKeptAndLatinIsLeftUnwritten) {
  // A default base has letters unset, so its document must not contain that key at all.
  TQuestionBase base;
  base.FInfo.id = 7;
  EXPECT_EQ(base.toJson().find("letters"), std::string::npos);
  base.FInfo.letters = std::string(kLettersCyrillic);
  const auto back = ParseBaseDocument(base.toJson());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->FInfo.letters, "cyrillic");
  // Positions 0, 1, 2 and 9 come out as A, B, C, J for the default, and the same four Cyrillic
  // letters for "cyrillic". An unknown name falls back to the default.
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "ABCJ"}, {"cyrillic", "АБВК"}, {"other", "ABCJ"}};
  for (const auto& [letters, want] : cases)
    EXPECT_EQ(ScreenLetter(0, letters) + ScreenLetter(1, letters) + ScreenLetter(2, letters) + ScreenLetter(9, letters),
              want)
        << letters;
}

// kDocument with one piece of text replaced.
std::string edited(const std::string& from, const std::string& to) {
  // Gives an empty string when the piece is missing, so callers assert on emptiness to catch a
  // typo in a case.
  std::string doc = kDocument;
  const std::size_t at = doc.find(from);
  if (at == std::string::npos) return {};
  return doc.replace(at, from.size(), to);
}

// These cases pin down the JSON grammar the reader accepts. With a repeated key the last one
// counts, even when an earlier copy was broken. Unknown keys may hold anything, nested up to
// 100000 levels, while an unclosed nesting fails. Numbers, literals, escapes and UTF-8 follow
// strict JSON, with no comments or trailing commas, and a byte-order mark is allowed only at the
// very start.
TEST(BaseDocument, ReaderTakesExactlyWhatJsonAllows) {
  // 100000 opening brackets and then 100000 closing ones, so deep but well-formed nesting.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"integer repeated, last one readable", R"("lang":1,)", R"("lang":"x","lang":1,)", true},
      {"integer repeated, last one text", R"("lang":1,)", R"("lang":1,"lang":"x",)", false},
      {"text repeated, last one a string", R"("author":"Иванова")", R"("author":{},"author":"a")", true},
      {"text repeated, last one an object", R"("author":"Иванова")", R"("author":"a","author":{})", false},
      {"header repeated, last one short", R"(,"FInfo":)" + kInfo, R"(,"FInfo":)" + kInfo + R"(,"FInfo":{"id":1})",
       false},
      {"header repeated, last one whole", R"(,"FInfo":)" + kInfo, R"(,"FInfo":{"id":1},"FInfo":)" + kInfo, true},
      {"header repeated, last one null", R"(,"FInfo":)" + kInfo, R"(,"FInfo":)" + kInfo + R"(,"FInfo":null)",
       false},
      {"broken questions replaced", R"({"FQuestions":[)", R"({"FQuestions":["x",{}],"FQuestions":[)", true},
      {"questions replaced by broken ones", R"(,"FInfo":)", R"(,"FQuestions":[{"FBall":1}],"FInfo":)", false},
      {"broken variants replaced", R"("FVariants":[{"id":37,)", R"("FVariants":[1],"FVariants":[{"id":37,)", true},
      {"unknown key with nested values", R"("lang":1,)",
       R"("extra":[{"FInfo":null,"lang":[[{}]],"n":1.5e3}],"lang":1,)", true},
      {"unknown key in a variant", R"("id":37,)", R"("id":37,"FVariants":{"a":[]},)", true},
      {"unknown key nested very deep", R"("lang":1,)", R"("deep":)" + deep + R"(,"lang":1,)", true},
      {"nesting left open", kDocument, std::string(100000, '['), false},
      {"negative zero", R"("lang":1,)", R"("lang":-0,)", true},
      {"largest 32-bit ball", R"("FBall":2,)", R"("FBall":2147483647,)", true},
      {"integer past 64 bits unsigned", R"("FQuestionID":4200000000012345,)",
       R"("FQuestionID":18446744073709551616,)", false},
      {"leading zero", R"("lang":1,)", R"("lang":01,)", false},
      {"plus sign", R"("lang":1,)", R"("lang":+1,)", false},
      {"bare fraction", R"("lang":1,)", R"("x":.5,"lang":1,)", false},
      {"exponent without digits", R"("lang":1,)", R"("x":1e,"lang":1,)", false},
      {"number past double range", R"("lang":1,)", R"("x":1e400,"lang":1,)", false},
      {"number below double range", R"("lang":1,)", R"("x":1e-400,"lang":1,)", true},
      {"NaN", R"("lang":1,)", R"("x":NaN,"lang":1,)", false},
      {"literal cut short", R"("lang":1,)", R"("x":tru,"lang":1,)", false},
      {"literal run on", R"("lang":1,)", R"("x":nullx,"lang":1,)", false},
      {"comment", R"("lang":1,)", R"(/* c */"lang":1,)", false},
      {"trailing comma in an object", R"("srs":1234567,)", R"("srs":1234567,})", false},
      {"trailing comma in an array", R"("index":0}],"FQuestionType":"_Один")",
       R"("index":0},],"FQuestionType":"_Один")", false},
      {"missing colon", R"("lang":1,)", R"("lang" 1,)", false},
      {"blanks between tokens", R"("lang":1,)", " \"lang\" \t:\r\n1 ,", true},
      {"byte-order mark at the start", kDocument, "\xEF\xBB\xBF" + kDocument, true},
      {"byte-order mark inside", R"("lang":1,)", "\xEF\xBB\xBF\"lang\":1,", false},
      {"surrogate pair escaped", "Иванова", R"(\ud83d\ude00)", true},
      {"lone low surrogate", "Иванова", R"(\udc00)", false},
      {"high surrogate without its pair", "Иванова", R"(\ud800x)", false},
      {"high surrogate before a non-surrogate", "Иванова", R"(\ud800\u0041)", false},
      {"every simple escape", "Иванова", R"(\"\\\/\b\f\n\r\t)", true},
      {"unknown escape", "Иванова", R"(\x)", false},
      {"short \\u escape", "Иванова", R"(\u12)", false},
      {"overlong UTF-8", "Иванова", "\xC0\x80", false},
      {"UTF-8 surrogate", "Иванова", "\xED\xA0\x80", false},
      {"UTF-8 past U+10FFFF", "Иванова", "\xF4\x90\x80\x80", false},
      {"UTF-8 lead byte alone", "Иванова", "\xD0", false},
      {"UTF-8 continuation alone", "Иванова", "\x80", false},
      {"four-byte UTF-8", "Иванова", "\xF0\x9F\x98\x80", true},
      {"raw control character", "Иванова", "a\x01", false},
      {"raw DEL", "Иванова", "a\x7F", true},
      {"raw NUL", "Иванова", std::string("a\0b", 3), false},
      {"string left open", R"("userdata":"{\"a\":1}"})", R"("userdata":"{)", false},
  };
  for (const Case& c : cases) {
    // Swaps one piece of text and asserts that the swap happened before the document is parsed.
    const std::string doc = edited(c.from, c.to);
    ASSERT_FALSE(doc.empty()) << c.what;
    std::string error;
    const auto base = ParseBaseDocument(doc, &error);
    EXPECT_EQ(base != nullptr, c.loads) << c.what << ": " << error;
    if (!c.loads) {
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
}

// The author's string, quotes included, is replaced by each JSON value, and the field must read
// back as the text given. Numbers are printed as text, so 1e2 becomes "100.0" and -0 becomes "0".
// A null gives empty text, and with a repeated key the last value wins.
TEST(BaseDocument, TextFieldsReadScalarsAsTheirJsonText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a")", "a"},
      {R"("a","author":"b")", "b"},
      {"null", ""},
      {R"("x","author":null)", ""},
      {"12", "12"},
      {"-7", "-7"},
      {"-0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"true", "true"},
      {"false", "false"},
      {"1.5", "1.5"},
      {"1e2", "100.0"},
      {R"("\u00e9\/\\")", "é/\\"},
      {R"("\u0000z")", std::string("\0z", 2)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\t\"Москва\"")", "\t\"Москва\""},
  };
  for (const auto& [json, text] : cases) {
    std::string error;
    const auto base = ParseBaseDocument(edited(R"("Иванова")", json), &error);
    ASSERT_NE(base, nullptr) << json << ": " << error;
    EXPECT_EQ(base->FInfo.author, text) << json;
  }
}

// Syntax faults must report exactly the nlohmann::json exception message. The expected message is
// taken by parsing the same text with that library, so the test also fails if the library accepts
// it. Documents that are valid JSON but the wrong shape all report "Marshalling error".
TEST(BaseDocument, RefusalsGiveTheJsonFaultOrMarshallingError) {
  const std::vector<std::string> broken = {
      "",
      "   ",
      "{",
      R"({"FQuestions":[)",
      kDocument + ",",
      edited(R"("lang":1,)", R"("lang":1,,)"),
      edited("Иванова", "\xC0\x80"),
      edited(R"("lang":1,)", R"("x":1e400,"lang":1,)"),
      edited(R"("lang":1,)", R"("lang":1,"x":1e400,"lang":"x",)"),
  };
  for (const std::string& doc : broken) {
    std::string expected;
    try {
      const auto parsed = nlohmann::json::parse(doc);
      ADD_FAILURE() << "JSON takes it: " << parsed.dump();
    } catch (const nlohmann::json::exception& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << doc;
    std::string error;
    EXPECT_EQ(ParseBaseDocument(doc, &error), nullptr) << doc;
    EXPECT_EQ(error, expected) << doc;
  }
  // Well-formed JSON of the wrong shape, wherever the fault lies.
  const std::vector<std::string> misshapen = {
      "[]", "null", "12", R"("text")", "{}",
      edited(R"("lang":1,)", R"("lang":"1",)"),
      edited(R"("index":1})", R"("index":1,"index":[]})"),
  };
  for (const std::string& doc : misshapen) {
    std::string error;
    EXPECT_EQ(ParseBaseDocument(doc, &error), nullptr) << doc;
    EXPECT_EQ(error, "Marshalling error") << doc;
  }
}

TEST(BaseDocument, RefusesMoreVariantsThanIdsExist) {
  // Builds a single-question base with n variants numbered from 10, so withVariants(2) gives ids
  // 10 and 11.
  auto withVariants = [](int n) {
    std::string variants;
    for (int i = 0; i < n; ++i)
      variants += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(10 + i) +
                  R"(,"value":"v","index":0})";
    return R"({"FQuestions":[{"FQuestion":"q","FKey":"","FQuestionID":1,"FBaseID":0,"FBall":0,"FVariants":[)" +
           variants + R"(],"FQuestionType":"_Один"}],"FInfo":)" + kInfo + "}";
  };
  const auto ninety = ParseBaseDocument(withVariants(90));
  ASSERT_NE(ninety, nullptr);
  EXPECT_EQ(ninety->GetQuestion(0)->VariantsCount(), 90);
  // 90 variants load and 91 do not, which pins the exact limit.
  EXPECT_EQ(ParseBaseDocument(withVariants(91)), nullptr);
}

TEST(BaseDocument, WriterIsCompactWithEveryKeyAndRawCyrillic) {
  const auto base = ParseBaseDocument(kDocument);
  ASSERT_NE(base, nullptr);
  // A quote and a backslash make the writer escape them, which the round trip at the end then
  // checks.
  base->GetQuestion(0)->FQuestion = "Кавычка \" и \\ обратная";
  const std::string text = base->toJson();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  EXPECT_NE(text.find("Москва"), std::string::npos);

  const nlohmann::json doc = nlohmann::json::parse(text);
  auto keys = [](const nlohmann::json& o) {
    std::set<std::string> k;
    for (const auto& [key, value] : o.items()) k.insert(key);
    return k;
  };
  EXPECT_EQ(keys(doc), (std::set<std::string>{"FQuestions", "FInfo"}));
  EXPECT_EQ(keys(doc["FInfo"]),
            (std::set<std::string>{"id", "version", "subject", "theme", "author", "password", "lang",
                                   "time_limit", "id_test", "id_testing", "time_start", "srs",
                                   "userdata"}));
  EXPECT_EQ(keys(doc["FQuestions"][0]),
            (std::set<std::string>{"FQuestion", "FKey", "FQuestionID", "FBaseID", "FBall",
                                   "FVariants", "FQuestionType"}));
  EXPECT_EQ(keys(doc["FQuestions"][0]["FVariants"][0]), (std::set<std::string>{"id", "value", "index"}));
  EXPECT_TRUE(doc["FInfo"]["time_start"].is_number_integer());
  EXPECT_TRUE(doc["FInfo"]["userdata"].is_string());

  // What the writer writes, the reader takes back unchanged.
  const auto again = ParseBaseDocument(text);
  ASSERT_NE(again, nullptr);
  // Writing the reloaded base must produce the same bytes, not just an equal document.
  EXPECT_EQ(again->toJson(), text);
  EXPECT_EQ(again->GetQuestion(0)->FQuestion, "Кавычка \" и \\ обратная");
}

using BaseFiles = TempDir;

// The scrambled-file extensions are matched without regard to case, and the same bytes also load
// straight from memory.
TEST_F(BaseFiles, LoadsAScrambledFileBuiltByHand) {
  const std::string bytes = baseFileBytes(kDocument);
  for (const std::string name : {"x.jsc", "x.cld", "X.JSC", "y.Cld"}) {
    write(name, bytes);
    std::unique_ptr<TQuestionBase> base;
    ASSERT_TRUE(LoadBase(base, path(name))) << name;
    expectDocumentBase(*base);
  }
  std::unique_ptr<TQuestionBase> fromBytes;
  ASSERT_TRUE(LoadBaseFromScrambled(fromBytes, bytes));
  expectDocumentBase(*fromBytes);
}

// Each case must fail, and the pointer passed in must come back unchanged rather than replaced or
// reset. The cases cover wrong extensions, too few bytes, a pad with no body, a zero B that gives
// a pad of length zero, bodies that are not a valid base, and unscrambled text.
TEST_F(BaseFiles, FailuresLeaveTheBaseAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"x.txt", baseFileBytes(kDocument)},
      {"x.packtest", baseFileBytes(kDocument)},
      {"noext", baseFileBytes(kDocument)},
      {"short.jsc", "\x05"},
      {"pad-only.jsc", std::string("\x05\x01\x11\x22\x33\x44\x55")},
      {"padless.jsc", std::string("\x05\x00", 2) + "{}"},
      {"notjson.jsc", scrambleByHand(std::string(lumora::kUtf8Bom) + "not json\r\n")},
      {"nolang.cld", baseFileBytes(R"({"FQuestions":[],"FInfo":{"id":1}})")},
      {"empty.jsc", ""},
      {"plain.jsc", std::string(lumora::kUtf8Bom) + kDocument + "\r\n"},
  };
  for (const Case& c : cases) {
    write(c.name, c.bytes);
    auto base = std::make_unique<TQuestionBase>();
    const TQuestionBase* before = base.get();
    EXPECT_FALSE(LoadBase(base, path(c.name))) << c.name;
    // The pointer is compared, not the contents, so a failed load must not install a new object.
    EXPECT_EQ(base.get(), before) << c.name;
  }
  std::unique_ptr<TQuestionBase> none;
  EXPECT_FALSE(LoadBase(none, path("missing.jsc")));
  EXPECT_FALSE(LoadBase(none, path("missing.packbase")));
  // A missing file, of either kind, leaves a null pointer null.
  EXPECT_EQ(none, nullptr);
}

TEST_F(BaseFiles, ReadsPlainTextWithoutByteOrderMarkToo) {
  // No byte-order mark and leading blanks before the JSON still load.
  write("nobom.jsc", scrambleByHand("  " + kDocument + "\r\n"));
  std::unique_ptr<TQuestionBase> base;
  ASSERT_TRUE(LoadBase(base, path("nobom.jsc")));
  expectDocumentBase(*base);
}

TEST_F(BaseFiles, SaveThenLoadGivesTheSameBase) {
  auto base = ParseBaseDocument(kDocument);
  ASSERT_NE(base, nullptr);
  auto q = std::make_unique<TQuestion>();
  // A third question of the text kind, whose text contains CR LF, checks how a line break is
  // stored.
  q->FQuestionType = std::string(kKindText);
  q->SetQuestion("Закон\r\n«Ома»");
  q->AddVariant({0, "U = I·R", 0});
  base->addQuestion(std::move(q));
  ASSERT_TRUE(base->saveToFile(path("123.jsc")));

  // The file is the document scrambled: header A in 5..204, pad A*B bytes.
  const std::string file = read("123.jsc");
  ASSERT_GE(file.size(), 2u);
  const auto a = static_cast<unsigned char>(file[0]);
  const auto b = static_cast<unsigned char>(file[1]);
  EXPECT_GE(a, 5);
  EXPECT_LE(a, 204);
  const std::size_t padLength = static_cast<std::size_t>(a) * b;
  ASSERT_GT(padLength, 0u);
  std::string plain;
  for (std::size_t i = 2 + padLength; i < file.size(); ++i)
    plain += static_cast<char>(file[i] ^ file[2 + (i - 2 - padLength) % padLength]);
  EXPECT_EQ(plain, std::string(lumora::kUtf8Bom) + base->toJson() + "\r\n");

  std::unique_ptr<TQuestionBase> loaded;
  ASSERT_TRUE(LoadBase(loaded, path("123.jsc")));
  EXPECT_EQ(loaded->toJson(), base->toJson());
  ASSERT_EQ(loaded->QuestionsCount(), 3);
  // The CR LF given to SetQuestion reads back as a backslash and an n.
  EXPECT_EQ(loaded->GetQuestion(2)->FQuestion, "Закон\\n«Ома»");
  // The loaded id is compared with the saved base's id rather than with a fixed number.
  EXPECT_EQ(loaded->GetQuestion(2)->GetVariant(0).id, base->GetQuestion(2)->GetVariant(0).id);
}

TEST_F(BaseFiles, SaveIntoAMissingFolderFails) {
  TQuestionBase base;
  // A save whose folder does not exist fails and creates none of the missing folders.
  EXPECT_FALSE(base.saveToFile(path("no/such/folder/1.jsc")));
  EXPECT_FALSE(fs::exists(path("no")));
}

TEST_F(BaseFiles, LoadsEntryOneOfAPackbaseWithoutUnpacking) {
  // Two entries: the scrambled base file first, then a picture whose name uses a backslash
  // separator.
  const std::string container = le32(2) + textBlock("kvxbase") + textBlock("123.jsc") +
                                block(baseFileBytes(kDocument)) + textBlock("123\\a.jpg") +
                                block("JPEGDATA");
  write("123.packbase", container);
  std::unique_ptr<TQuestionBase> base;
  ASSERT_TRUE(LoadBase(base, path("123.packbase")));
  expectDocumentBase(*base);
  std::vector<std::string> names;
  // After the load the folder holds only the container, which shows that the first entry was read
  // without extracting anything.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"123.packbase"});

  const std::vector<std::pair<std::string, std::string>> broken = {
      {"empty.packbase", le32(0) + textBlock("kvxbase")},
      {"name-only.packbase", le32(1) + textBlock("kvxbase") + textBlock("123.jsc")},
      {"cut.packbase", container.substr(0, container.size() / 2)},
      {"plain.packbase", le32(1) + textBlock("kvxbase") + textBlock("123.jsc") + block(kDocument)},
  };
  for (const auto& [name, bytes] : broken) {
    write(name, bytes);
    std::unique_ptr<TQuestionBase> b;
    EXPECT_FALSE(LoadBase(b, path(name))) << name;
  }
}

TEST_F(BaseFiles, PackBaseHoldsTheBaseFileAndItsExistingPictures) {
  auto base = ParseBaseDocument(kDocument);
  ASSERT_NE(base, nullptr);
  base->FInfo.id = 123;
  // Picture tags in the texts. a.jpg exists, gone.jpg does not, and ../secret.jpg points outside
  // the base's picture folder; only the first is expected in the container.
  base->GetQuestion(0)->FQuestion = "[img]a.jpg[/img] [img]gone.jpg[/img] [img]../secret.jpg[/img]";
  // A.JPG points to the same file as a.jpg, given in different case, and the container holds it
  // once. sub\b.png uses a backslash subfolder.
  base->GetQuestion(1)->FVariants[0].value = "[img]A.JPG[/img][img]sub\\b.png[/img]";
  write("work/123/a.jpg", "JPEGDATA");
  ASSERT_TRUE(base->saveToFile(path("work/123.jsc")));
  // This picture is written after the save and still gets packed, so pictures are looked up when
  // PackBase runs. The zero-length file is packed as an empty entry.
  write("work/123/sub/b.png", "");
  write("work/secret.jpg", "SECRET");

  ASSERT_TRUE(PackBase(path("work/123.jsc"), path("out.packbase")));
  std::string type;
  std::vector<Entry> entries;
  ASSERT_TRUE(readContainer(read("out.packbase"), type, entries));
  EXPECT_EQ(type, "kvxbase");
  // The base file is stored by its file name, and each picture under "123\" plus its path with
  // backslashes, in the order they are expected here.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "123.jsc");
  EXPECT_EQ(entries[0].data, read("work/123.jsc"));
  EXPECT_EQ(entries[1].name, "123\\a.jpg");
  EXPECT_EQ(entries[1].data, "JPEGDATA");
  EXPECT_EQ(entries[2].name, "123\\sub\\b.png");
  EXPECT_EQ(entries[2].data, "");

  std::unique_ptr<TQuestionBase> packed;
  ASSERT_TRUE(LoadBase(packed, path("out.packbase")));
  EXPECT_EQ(packed->toJson(), base->toJson());

  // Reopening: unpack everything, then the base file is entry 1.
  std::string first;
  // UnpackFirst takes a folder with a trailing slash, extracts every entry, turns backslash names
  // into subfolders and reports the path of entry one.
  ASSERT_TRUE(UnpackFirst(path("out.packbase"), path("open") + "/", first));
  EXPECT_EQ(first, path("open") + "/123.jsc");
  EXPECT_EQ(read("open/123/a.jpg"), "JPEGDATA");
  EXPECT_TRUE(fs::exists(path("open/123/sub/b.png")));
  std::unique_ptr<TQuestionBase> reopened;
  ASSERT_TRUE(LoadBase(reopened, first));
  EXPECT_EQ(reopened->toJson(), base->toJson());
}

TEST_F(BaseFiles, PackBaseFailsWithoutALoadableSource) {
  write("bad.jsc", "garbage");
  // A missing source and one that does not load both fail without creating the output container.
  EXPECT_FALSE(PackBase(path("missing.jsc"), path("a.packbase")));
  EXPECT_FALSE(PackBase(path("bad.jsc"), path("b.packbase")));
  EXPECT_FALSE(fs::exists(path("a.packbase")));
  EXPECT_FALSE(fs::exists(path("b.packbase")));
  std::string first = "unchanged";
  EXPECT_FALSE(UnpackFirst(path("missing.packbase"), path("open") + "/", first));
  // A failed unpack leaves the caller's string untouched.
  EXPECT_EQ(first, "unchanged");
}

TEST_F(BaseFiles, DeleteFolderRemovesATreeOrRefuses) {
  write("tree/a/b.txt", "x");
  write("tree/c.txt", "y");
  // Empty or blank paths and a missing folder are refused. Surrounding blanks are trimmed before
  // deleting, and a second delete of the same tree fails because the tree is gone.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"  \t", false},
      {path("nothing-here"), false},
      {"  " + path("tree") + " ", true},  // the path is trimmed
      {path("tree"), false},              // gone already
  };
  for (const auto& [p, expected] : cases) EXPECT_EQ(DeleteFolder(p, false), expected) << "«" << p << "»";
  EXPECT_FALSE(fs::exists(path("tree")));
}

// Points XDG_DATA_HOME at a folder inside the scratch folder so the trash is made there. The
// earlier value, or its absence, is restored afterwards so later tests see the environment
// unchanged.
class DeleteToTrash : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    // Whether the variable existed is kept apart from its value, so TearDown can unset it instead
    // of setting it to an empty string.
    hadOld_ = std::getenv("XDG_DATA_HOME") != nullptr;
    ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    TempDir::TearDown();
  }
  std::string saved_;
  bool hadOld_ = false;
};

// Trashing follows the usual freedesktop layout: the folder moves under Trash/files and a
// .trashinfo file under Trash/info records its original path and deletion time. A second folder
// with the same name gets ".2" added.
TEST_F(DeleteToTrash, MovesIntoTheTrashUnderUniqueNames) {
  write("one/convtmp/x.txt", "1");
  write("two/convtmp/x.txt", "2");
  ASSERT_TRUE(DeleteFolder(path("one/convtmp"), true));
  ASSERT_TRUE(DeleteFolder(path("two/convtmp"), true));
  EXPECT_FALSE(fs::exists(path("one/convtmp")));
  EXPECT_FALSE(fs::exists(path("two/convtmp")));
  EXPECT_EQ(read("data/Trash/files/convtmp/x.txt"), "1");
  EXPECT_EQ(read("data/Trash/files/convtmp.2/x.txt"), "2");
  const std::string info = read("data/Trash/info/convtmp.trashinfo");
  // rfind with position 0 checks that the info text starts with the header and the Path key.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  EXPECT_NE(info.find("/one/convtmp\n"), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);
}

TEST_F(DeleteToTrash, KeepsTheFolderWhenTheTrashIsUnusable) {
  // A plain file where the data folder should be makes the trash impossible to create, so the
  // delete must fail and leave the folder and its contents in place.
  write("data", "a file where the data folder should be");
  write("keep/x.txt", "1");
  EXPECT_FALSE(DeleteFolder(path("keep"), true));
  EXPECT_EQ(read("keep/x.txt"), "1");
}

}  // namespace
