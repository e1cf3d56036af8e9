#pragma once
// A question base: an ordered list of owned questions with a header. The
// same class is a teacher's authored base and a pupil's personal test.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Answers.h"
#include "core/Question.h"

struct TBaseInfo {
  std::int64_t id = 0;          // identity; names the base's files
  std::int32_t version = 0;     // save counter of the converter
  std::string subject;          // school subject; in a personal test the test's name
  std::string theme;
  std::string author;
  std::string password;         // PasswordHash of the base password
  std::int32_t lang = 0;
  std::int32_t time_limit = 0;  // personal test: seconds allowed
  std::int32_t id_test = 0;
  std::int32_t id_testing = 0;  // personal test: session id
  std::int64_t time_start = 0;  // personal test: server seconds at start
  std::int64_t srs = 0;         // personal test: client token
  std::string userdata;         // personal test: saved answers on resume
  // The alphabet of the variant letters pupils see: kLettersCyrillic when
  // the teacher lettered the variants А Б В Г, empty (the default, and
  // every older base) for A B C D. Written only when set.
  std::string letters;
};

inline constexpr std::string_view kLettersCyrillic = "cyrillic";
// The letter pupils see at a variant's place (from 0) in a base or test of
// that alphabet.
std::string ScreenLetter(std::size_t position, std::string_view letters);

class TQuestionBase {
 public:
  // Empty base with a freshly drawn header id.
  TQuestionBase();

  TQuestionArray FQuestions;
  TBaseInfo FInfo;

  const TQuestionArray& Questions() const { return FQuestions; }
  TBaseInfo& Info() { return FInfo; }
  const TBaseInfo& Info() const { return FInfo; }
  int QuestionsCount() const { return static_cast<int>(FQuestions.size()); }

  void SetInfo(std::string_view subject, std::string_view theme, std::string_view password,
               std::int32_t lang);
  bool addQuestion(std::unique_ptr<TQuestion> question);
  // Not a copy; the caller keeps index in range.
  TQuestion* GetQuestion(int index) const;
  bool delQuestion(int index);
  void Clear();
  void Close() { Clear(); }
  void ClearAnswers();

  // The base document: compact JSON, non-ASCII unescaped.
  std::string toJson() const;
  // BOM + document + CR LF, scrambled, written to fileName.
  bool saveToFile(const std::string& fileName) const;
  std::string GetText() const;
  std::string GetImageList() const;
  bool setImgTags(std::string_view path, std::string_view ext);
  // Draws count questions worth ball points each into base.
  bool GetQuestions(TQuestionBase& base, std::int32_t count, std::int32_t ball) const;
  bool Shuffle();
  // TQuestion::shuffleOrderedItems for every question.
  void shuffleOrderedItems();
  bool CalcBalls(TUserAnswer& answer) const;
  // Writes the result page made from templateFile. Throws when the template
  // cannot be read or the page cannot be written.
  bool getListing(std::string_view msg, const TUserAnswer& userAnswer, const std::string& filename,
                  bool show_quest, bool show_ans, const std::string& templateFile) const;
};

// Reads a base document (strictly: "Marshalling error" for a missing or
// non-integer integer field). Null with error set on failure.
std::unique_ptr<TQuestionBase> ParseBaseDocument(std::string_view json, std::string* error = nullptr);

// Reads a ".jsc", ".cld" or ".packbase" file. base is replaced only on success.
bool LoadBase(std::unique_ptr<TQuestionBase>& base, const std::string& fileName);
// Same, from the bytes of a scrambled base file.
bool LoadBaseFromScrambled(std::unique_ptr<TQuestionBase>& base, std::string_view scrambled);

// MD5 text digest of the text's Windows-1251 bytes.
std::string PasswordHash(std::string_view text);
// Each "[img]name[/img]" becomes an image element of path + name + ext; a tag
// whose name is not a plain file name (letters, digits, ".", "_", "-") stays
// as text.
std::string ImgTagsToHtml(std::string_view text, std::string_view path, std::string_view ext);
