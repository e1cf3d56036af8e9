// Parsing the results filter and the summary conditions into values.
#include "server/commands/AdminCommandsFilter.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "core/Text.h"
#include "server/store/Database.h"

namespace {

enum class TokenKind { Word, Number, Op };

struct Token {
  TokenKind kind;
  std::string text;
};

// Only ASCII letters and the underscore start a word, so Cyrillic or any other non-ASCII byte
// falls through to the refusal.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Words, numbers (-?digits[.digits]) and the operators >=, <=, =, split at
// blanks. Any other character refuses the whole text.
bool tokenize(std::string_view text, std::vector<Token>& tokens) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Only space and tab count as blanks. A CR or LF refuses the text, which is why
    // parseSummaryRequest splits lines first.
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (isLetter(c)) {
      std::size_t j = i + 1;
      while (j < text.size() && (isLetter(text[j]) || isDigit(text[j]))) ++j;
      // Words are lower-cased, so "WHERE", "Where" and "where" all match the same keyword, and
      // column names match the same way.
      tokens.push_back({TokenKind::Word, lumora::AsciiLower(text.substr(i, j - i))});
      i = j;
    } else if (isDigit(c) || (c == '-' && i + 1 < text.size() && isDigit(text[i + 1]))) {
      std::size_t j = i + 1;
      while (j < text.size() && isDigit(text[j])) ++j;
      // A fraction is taken only when a digit follows the dot: "12.5" is one token.
      if (j + 1 < text.size() && text[j] == '.' && isDigit(text[j + 1])) {
        j += 2;
        while (j < text.size() && isDigit(text[j])) ++j;
      }
      // A number that runs into a letter or a dot ("12abc", "12.", "1.2.3") refuses the whole text
      // rather than being split.
      if (j < text.size() && (isLetter(text[j]) || text[j] == '.')) return false;
      tokens.push_back({TokenKind::Number, std::string(text.substr(i, j - i))});
      i = j;
    } else if ((c == '>' || c == '<') && i + 1 < text.size() && text[i + 1] == '=') {
      tokens.push_back({TokenKind::Op, std::string(text.substr(i, 2))});
      i += 2;
    } else if (c == '=') {
      tokens.push_back({TokenKind::Op, "="});
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool atEnd() const { return pos_ == tokens_.size(); }
  bool peekWord(std::string_view word) const {
    return !atEnd() && tokens_[pos_].kind == TokenKind::Word && tokens_[pos_].text == word;
  }
  bool word(std::string_view w) {
    if (!peekWord(w)) return false;
    ++pos_;
    return true;
  }
  bool take(TokenKind kind, std::string& text) {
    if (atEnd() || tokens_[pos_].kind != kind) return false;
    text = tokens_[pos_++].text;
    return true;
  }
  // take moves past a token of the right kind even when its text differs; callers give up on any
  // false, so the lost position does not matter.
  bool exact(TokenKind kind, std::string_view text) {
    std::string t;
    return take(kind, t) && t == text;
  }

  // column op value, for the columns allowed.
  bool condition(std::initializer_list<std::string_view> allowed, ResultCondition& cond) {
    std::string column;
    std::string op;
    std::string number;
    if (!take(TokenKind::Word, column) || !take(TokenKind::Op, op) || !take(TokenKind::Number, number))
      return false;
    // The column written into the statement is our own name, not the text's.
    const std::string_view* known = nullptr;
    for (const std::string_view& a : allowed)
      if (a == column) known = &a;
    if (known == nullptr) return false;
    column = std::string(*known);
    // For example "created>=45000.5" is accepted as the day 45000.5, while "created=45000" is
    // refused.
    if (column == "created") {
      if (op != ">=" && op != "<=") return false;
      double day = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), day);
      // The whole token must convert, and an infinite or NaN value is refused.
      if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(day)) return false;
      cond = {column, op, day};
      return true;
    }
    std::int64_t id = 0;
    // The id columns take only "=" and an integer, so "id_test>=3" or "id_test=3.5" is refused.
    if (op != "=" || !lumora::ParseInt64(number, id)) return false;
    cond = {column, op, id};
    return true;
  }

  // condition { AND condition }
  bool conditions(std::initializer_list<std::string_view> allowed, std::vector<ResultCondition>& out) {
    // At least one condition is required; each further one must follow an "and".
    do {
      ResultCondition cond;
      if (!condition(allowed, cond)) return false;
      out.push_back(std::move(cond));
    } while (word("and"));
    return true;
  }

 private:
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// If tokenizing fails, reader is left as it was and false is returned.
bool readerFor(std::string_view text, Reader& reader) {
  std::vector<Token> tokens;
  if (!tokenize(text, tokens)) return false;
  reader = Reader(std::move(tokens));
  return true;
}


}  // namespace

bool parseResultFilter(std::string_view data, ResultFilter& filter) {
  Reader r({});
  if (!readerFor(data, r)) return false;
  ResultFilter parsed;
  // WHERE is optional, but when it is present the literal "1=1" must come first, followed by zero
  // or more "and" conditions.
  if (r.word("where")) {
    if (!r.exact(TokenKind::Number, "1") || !r.exact(TokenKind::Op, "=") || !r.exact(TokenKind::Number, "1"))
      return false;
    while (r.word("and"))
      if (!r.condition({"created", "id_test", "id_group", "id_user"}, parsed.conditions.emplace_back()))
        return false;
  }
  // ORDER BY is required, either "user_name" or "id desc", and nothing may follow it.
  if (!r.word("order") || !r.word("by")) return false;
  if (r.word("user_name")) {
    parsed.byUserName = true;
  } else if (!r.word("id") || !r.word("desc")) {
    return false;
  }
  if (!r.atEnd()) return false;
  // The search is on the raw data and case-sensitive: " ORDER BY id DESC" keeps the limit, " WHERE
  // 1=1 ORDER BY id DESC" drops it.
  parsed.firstFifty = data.find("WHERE") == std::string_view::npos;
  filter = std::move(parsed);
  return true;
}

bool parseSubjectCondition(std::string_view data, std::vector<ResultCondition>& conditions) {
  Reader r({});
  std::vector<ResultCondition> parsed;
  // At least one condition is required, and only id_group and created are accepted.
  if (!readerFor(data, r) || !r.word("where") || !r.conditions({"id_group", "created"}, parsed) || !r.atEnd())
    return false;
  conditions = std::move(parsed);
  return true;
}

bool parseSummaryRequest(std::string_view data, std::vector<ResultCondition>& conditions,
                         std::vector<std::int64_t>& testIds, SummaryAttempt& attempt) {
  // Trimming first keeps a trailing line break from producing an empty last line.
  const std::string text = lumora::Trim(data);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find_first_of("\r\n");
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    // A CR LF pair is skipped as one break; a lone CR or LF is skipped as one. The loop always
    // pushes at least one line, so lines[0] exists.
    rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
  }
  Reader r({});
  std::vector<ResultCondition> parsed;
  if (!readerFor(lines[0], r) || !r.word("where") || !r.conditions({"created"}, parsed) || !r.atEnd()) return false;
  std::vector<std::int64_t> ids;
  SummaryAttempt chosen = SummaryAttempt::Best;
  std::size_t first = 1;
  if (lines.size() > 1) {
    // Only the exact lower-case words count; "BEST" is read as a test id instead.
    const std::string word = lumora::Trim(lines[1]);
    const bool named = word == "best" || word == "last" || word == "first";
    if (word == "last") chosen = SummaryAttempt::Last;
    if (word == "first") chosen = SummaryAttempt::First;
    if (named) first = 2;
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::int64_t id = 0;
    // A single bad id line refuses the whole request; the outputs are written only after every
    // line has been read.
    if (!lumora::ParseInt64(lumora::Trim(lines[i]), id)) return false;
    ids.push_back(id);
  }
  conditions = std::move(parsed);
  testIds = std::move(ids);
  attempt = chosen;
  return true;
}

std::string conditionSql(const std::vector<ResultCondition>& conditions, std::string_view qualifier,
                         SqlParams& params) {
  std::string sql;
  for (const auto& c : conditions) {
    // column and op come from the fixed lists above, never from the text.
    sql.append(" AND ").append(qualifier).append(c.column).append(c.op).append("?");
    params.push_back(c.value);
  }
  return sql;
}
