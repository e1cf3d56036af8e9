#include "core/Question.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/Random.h"
#include "core/Text.h"

namespace {

constexpr std::string_view kLetters = "ABCDEFGHIJ";
// Ids run 10..99, so a question can never hold more variants than this.
constexpr int kMaxVariants = 90;

// Label of a lettered entry at 1-based position: the character 64 + position.
std::string positionLetter(int position) {
  std::string out;
  lumora::AppendUtf8(out, static_cast<char32_t>(64 + position));
  return out;
}

std::string tableLetter(int p) {
  if (p < 0 || p >= static_cast<int>(kLetters.size())) return {};
  return std::string(1, kLetters[static_cast<std::size_t>(p)]);
}

// --- Free-text answers -------------------------------------------------

// Tags that break a line in the browser count as white space; the others
// (b, i, span …) may sit inside a word and vanish.
bool isBreakingTag(std::string_view tag) {
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  std::size_t j = i;
  while (j < tag.size() && std::isalnum(static_cast<unsigned char>(tag[j]))) ++j;
  const std::string name = lumora::AsciiLower(tag.substr(i, j - i));
  return name == "br" || name == "p" || name == "div" || name == "li" || name == "tr" ||
         name == "td" || name == "th";
}

// Removes "<tag …>" sequences. A "<" that does not open a tag ("x < 5",
// "a<3") stays as text. Linear: the next ">" is looked up again only once
// the scan has passed it, so a text of many "<" without one costs no more
// than any other.
std::string stripTags(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  std::size_t close = 0;  // the first ">" at or after the last look-up; npos: none left
  bool looked = false;
  while (i < text.size()) {
    if (text[i] == '<' && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (std::isalpha(next) || next == '/' || next == '!') {
        if (!looked || (close != std::string_view::npos && close <= i)) {
          close = text.find('>', i + 1);
          looked = true;
        }
        if (close != std::string_view::npos) {
          if (isBreakingTag(text.substr(i, close - i))) out += ' ';
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

bool decodeEntity(std::string_view name, std::string& out) {
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"lt", U'<'}, {"gt", U'>'}, {"amp", U'&'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", 0xA0}};
  for (const auto& [n, cp] : kNamed)
    if (name == n) {
      lumora::AppendUtf8(out, cp);
      return true;
    }
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  char32_t cp = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  lumora::AppendUtf8(out, cp);
  return true;
}

// Unknown or malformed entities are left as they are. An entity is short,
// so its ";" is looked for in the next few characters only: a text of many
// "&" without one costs no more than any other.
std::string decodeEntities(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      const std::string_view window = text.substr(i + 1, 12);
      const std::size_t found = window.find(';');
      const std::size_t semi = found == std::string_view::npos ? found : i + 1 + found;
      if (semi != std::string_view::npos && decodeEntity(text.substr(i + 1, semi - i - 1), out)) {
        i = semi + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Runs of control characters, spaces and no-break spaces become one space;
// the ends are trimmed.
std::string collapseBlanks(std::string_view text) {
  std::string out;
  bool pending = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t width = 0;
    if (static_cast<unsigned char>(text[i]) <= ' ') width = 1;
    else if (text.substr(i, 2) == "\xC2\xA0") width = 2;
    if (width > 0) {
      pending = true;
      i += width;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += text[i++];
  }
  return out;
}

std::string normalizeAnswerText(std::string_view text) {
  return lumora::LowerCase(collapseBlanks(decodeEntities(stripTags(text))));
}

// A sentence's closing marks ("четыре." or "четыре!") say nothing about the
// answer itself; the comma is left alone, as it can be part of a number.
// The text comes trimmed; only its end changes, in place.
std::string withoutClosingMarks(std::string text) {
  for (;;) {
    if (!text.empty() && std::string_view(".!?;:").find(text.back()) != std::string_view::npos) {
      text.pop_back();
    } else if (lumora::EndsWith(text, "\xE2\x80\xA6")) {  // …
      text.resize(text.size() - 3);
    } else {
      break;
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  }
  return text;
}

// The distinct non-blank entries of a key or an answer, sorted.
std::vector<std::string> keyEntrySet(std::string_view text) {
  const std::string trimmed = lumora::Trim(text);
  std::vector<std::string> entries;
  // Unlike ExtractField, an empty field between separators ends nothing.
  std::size_t start = 0;
  while (start < trimmed.size()) {
    std::size_t end = trimmed.find(',', start);
    if (end == std::string::npos) end = trimmed.size();
    std::string entry = lumora::Trim(std::string_view(trimmed).substr(start, end - start));
    if (!entry.empty()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

}  // namespace

// --- Free routines -----------------------------------------------------

std::string ExtractField(std::string_view text, int n, char separator) {
  if (n < 1) return {};
  std::string s(text);
  s += separator;
  std::size_t start = 0;
  for (int field = 1;; ++field) {
    const std::size_t end = s.find(separator, start);
    if (end == std::string::npos) return {};
    if (field == n) return lumora::Trim(std::string_view(s).substr(start, end - start));
    start = end + 1;
  }
}

std::string EscapeLineBreaks(std::string_view text) {
  std::string s = lumora::ReplaceAll(std::string(text), "\r\n", "\\n");
  s = lumora::ReplaceAll(std::move(s), "\r", "\\n");
  return lumora::ReplaceAll(std::move(s), "\n", "\\n");
}

std::string HtmlToText(std::string_view text) {
  std::string s = lumora::ReplaceAll(std::string(text), "<br/>", "\r\n");
  s = lumora::ReplaceAll(std::move(s), "&gt;", ">");
  return lumora::ReplaceAll(std::move(s), "&lt;", "<");
}

// --- TQuestion ---------------------------------------------------------

TQuestion::TQuestion() : FQuestionID(lumora::NewIdentity()) {}

void TQuestion::SetQuestion(std::string_view text) { FQuestion = EscapeLineBreaks(lumora::Trim(text)); }

void TQuestion::SetKey(std::string_view key) { FKey = std::string(key); }

void TQuestion::SetBall(std::int32_t ball) { FBall = ball; }

bool TQuestion::HasVariantId(std::int32_t id) const {
  return std::any_of(FVariants.begin(), FVariants.end(),
                     [id](const TVariant& v) { return v.id == id; });
}

void TQuestion::AddVariant(const TVariant& variant) {
  // With every id taken the draw below could never end.
  if (VariantsCount() >= kMaxVariants) return;
  TVariant v;
  do {
    v.id = lumora::Random(90) + 10;
  } while (HasVariantId(v.id));
  v.value = EscapeLineBreaks(lumora::Trim(variant.value));
  v.index = variant.index;
  FVariants.push_back(std::move(v));
}

TVariant TQuestion::GetVariant(int index) const {
  if (index < 0 || index >= VariantsCount()) return {};
  return FVariants[static_cast<std::size_t>(index)];
}

void TQuestion::ClearVariants() { FVariants.clear(); }

void TQuestion::ClearKey() { FKey.clear(); }

void TQuestion::Clear() {
  ClearVariants();
  ClearKey();
}

int TQuestion::CopyTo(TQuestion& copy) const {
  if (&copy == this) return VariantsCount();
  copy.FQuestion = FQuestion;
  copy.FQuestionType = FQuestionType;
  copy.FKey = FKey;
  copy.FQuestionID = FQuestionID;
  copy.FVariants = FVariants;
  return VariantsCount();
}

std::string TQuestion::getVarShortName(std::int64_t id) const {
  int p = -1;
  for (int i = 0; i < VariantsCount(); ++i)
    if (static_cast<std::int64_t>(FVariants[static_cast<std::size_t>(i)].id) == id) {
      p = i;
      break;
    }
  if (p < 0) return "?";
  if (FQuestionType == kKindOne) return tableLetter(p);
  if (FQuestionType == kKindMany) return p < 10 ? tableLetter(p) : "?";
  if (FQuestionType == kKindSequence) return std::to_string(p + 1);
  if (FQuestionType == kKindMatch) {
    if (FVariants[static_cast<std::size_t>(p)].index == 0) return tableLetter(p);
    return std::to_string(p + 1 - VariantsCount() / 2);
  }
  return "?";
}

std::string TQuestion::KeyToText(std::string_view key) const {
  std::string result;
  for (int n = 1;; ++n) {
    const std::string entry = ExtractField(key, n, ',');
    if (entry.empty()) break;
    std::int64_t left = 0;
    if (!lumora::ParseInt64(ExtractField(entry, 1, '='), left)) continue;
    if (FQuestionType == kKindMatch) {
      std::int64_t right = 0;
      if (!lumora::ParseInt64(ExtractField(entry, 2, '='), right)) continue;
      result += getVarShortName(left) + "=" + getVarShortName(right) + "; ";
    } else if (FQuestionType == kKindText) {
      result = "<пусто>";
    } else {
      if (!result.empty()) result += ", ";
      result += getVarShortName(left);
    }
  }
  return result;
}

std::string TQuestion::GetHtml() const {
  std::string html = FQuestion + "<br/>";
  int counter = 0;
  const bool sequence = FQuestionType == kKindSequence;
  for (int i = 1; i <= VariantsCount(); ++i) {
    const TVariant& v = FVariants[static_cast<std::size_t>(i - 1)];
    if (v.index != 0 || sequence) html += std::to_string(++counter) + ") " + v.value + "<br/>";
    else html += positionLetter(i) + ") " + v.value + "<br/>";
  }
  return html;
}

std::vector<std::string> TQuestion::GetText(int questionNum) const {
  std::vector<std::string> lines;
  lines.push_back(std::to_string(questionNum) + ". " + FQuestion);
  std::vector<std::string> keyEntries;
  for (std::size_t start = 0; start < FKey.size();) {
    std::size_t end = FKey.find(',', start);
    if (end == std::string::npos) end = FKey.size();
    keyEntries.push_back(lumora::Trim(std::string_view(FKey).substr(start, end - start)));
    start = end + 1;
  }
  int counter = 0;
  const bool sequence = FQuestionType == kKindSequence;
  for (int i = 1; i <= VariantsCount(); ++i) {
    const TVariant& v = FVariants[static_cast<std::size_t>(i - 1)];
    if (v.index != 0 || sequence) {
      lines.push_back(std::to_string(++counter) + ") " + v.value);
    } else if (std::find(keyEntries.begin(), keyEntries.end(), std::to_string(v.id)) !=
               keyEntries.end()) {
      lines.push_back(positionLetter(i) + ")* " + v.value);
    } else {
      lines.push_back(positionLetter(i) + ") " + v.value);
    }
  }
  return lines;
}

std::int32_t TQuestion::Check(std::string_view answer) const {
  if (FQuestionType == kKindSequence) return answer == FKey ? FBall : 0;

  // A free-text answer is compared with the expected text the way a reader
  // sees both: markup, entities, spacing, letter case and a closing full
  // stop do not count. The browser may end the answer with the key
  // separator.
  if (FQuestionType == kKindText && !FVariants.empty()) {
    const std::string given = normalizeAnswerText(answer);
    std::string trimmedComma = given;
    if (!trimmedComma.empty() && trimmedComma.back() == ',') {
      trimmedComma.pop_back();
      trimmedComma = lumora::Trim(trimmedComma);
    }
    const std::string givenBare = withoutClosingMarks(trimmedComma);
    for (const TVariant& v : FVariants) {
      const std::string expected =
          normalizeAnswerText(lumora::ReplaceAll(v.value, "\\n", " "));
      if (given == expected || trimmedComma == expected) return FBall;
      const std::string expectedBare = withoutClosingMarks(expected);
      if (!expectedBare.empty() && givenBare == expectedBare) return FBall;
    }
    return 0;
  }

  // Choices and pairs: exactly the key's entries, in any order. An extra
  // entry is a wrong answer, so ticking every box never scores.
  if (FQuestionType == kKindOne || FQuestionType == kKindMany || FQuestionType == kKindMatch) {
    // Every entry of an answer is followed by the separator; an unfinished
    // one is not an answer.
    const std::string given = lumora::Trim(answer);
    if (!given.empty() && given.back() != ',') return 0;
    return keyEntrySet(given) == keyEntrySet(FKey) ? FBall : 0;
  }

  for (int n = 1;; ++n) {
    const std::string entry = ExtractField(FKey, n, ',');
    if (entry.empty()) return FBall;
    if (answer.find(entry + ",") == std::string_view::npos) return 0;
  }
}

void TQuestion::shuffleOrderedItems() {
  const bool match = FQuestionType == kKindMatch;
  if (FQuestionType != kKindSequence && !match) return;
  std::vector<std::size_t> slots;  // the positions whose items move
  for (std::size_t i = 0; i < FVariants.size(); ++i)
    if (!match || FVariants[i].index != 0) slots.push_back(i);
  // Fisher-Yates: every order alike, the key's own included. Avoiding the
  // key would give the answer away, outright for two items.
  for (std::size_t k = slots.size(); k > 1; --k) {
    const auto j = static_cast<std::size_t>(lumora::Random(static_cast<int>(k)));
    std::swap(FVariants[slots[k - 1]], FVariants[slots[j]]);
  }
}
