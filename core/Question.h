#pragma once
// One question of a base or of a personal test: HTML text, kind, answer
// variants, comma-terminated answer key and points.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Kind names as stored in base documents.
inline constexpr std::string_view kKindOne = "_Один";
inline constexpr std::string_view kKindMany = "_Несколько";
inline constexpr std::string_view kKindSequence = "_Послед";
inline constexpr std::string_view kKindMatch = "_Соотв";
inline constexpr std::string_view kKindText = "_Текст";

struct TVariant {
  std::int32_t id = 0;     // 10..99, unique inside its question; keys refer to it
  std::string value;       // HTML text, line breaks escaped
  std::int32_t index = 0;  // 1 for a right-column (numbered) entry of a matching question
};

class TQuestion {
 public:
  // Empty question with a freshly drawn FQuestionID.
  TQuestion();

  std::string FQuestion;      // HTML text, line breaks escaped
  std::string FKey;           // answer key
  std::int64_t FQuestionID = 0;
  std::int64_t FBaseID = 0;   // base a personal test's question came from; 0 in a base
  std::int32_t FBall = 0;     // points for a right answer
  std::vector<TVariant> FVariants;
  std::string FQuestionType;  // one of the kind names above

  const std::string& Question() const { return FQuestion; }
  const std::string& QuestionType() const { return FQuestionType; }
  std::int64_t QuestionID() const { return FQuestionID; }
  const std::vector<TVariant>& Variants() const { return FVariants; }
  int VariantsCount() const { return static_cast<int>(FVariants.size()); }

  void SetQuestion(std::string_view text);
  void SetKey(std::string_view key);
  void SetBall(std::int32_t ball);
  // Appends a copy with a newly drawn id (the argument's id is ignored).
  void AddVariant(const TVariant& variant);
  // The caller keeps index within 0 .. VariantsCount()-1.
  TVariant GetVariant(int index) const;
  void ClearVariants();
  void ClearKey();
  void Clear();
  // Copies text, kind, key, identity and variants; leaves copy's FBall and
  // FBaseID. Returns the number of variants copied.
  int CopyTo(TQuestion& copy) const;

  std::string getVarShortName(std::int64_t id) const;
  std::string KeyToText(std::string_view key) const;
  std::string GetHtml() const;
  std::vector<std::string> GetText(int questionNum) const;
  // Points earned by an answer: FBall or 0.
  std::int32_t Check(std::string_view answer) const;
  // Puts the items of a sequence question, or the numbered column of a
  // matching question, in a random order, every order alike (the key's own
  // too); other kinds are left alone. Keys name variant ids, so they stay
  // valid.
  void shuffleOrderedItems();

 private:
  bool HasVariantId(std::int32_t id) const;
};

// A base owns its questions.
using TQuestionArray = std::vector<std::unique_ptr<TQuestion>>;

// n-th field (from 1) of text cut at separator, trimmed; empty when missing.
std::string ExtractField(std::string_view text, int n, char separator);
// CR LF, then CR, then LF become the two characters '\' 'n'.
std::string EscapeLineBreaks(std::string_view text);
// "<br/>" to CR LF, "&gt;" to ">", "&lt;" to "<".
std::string HtmlToText(std::string_view text);
