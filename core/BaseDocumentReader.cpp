// Reading a base document. Bases are loaded on every request that draws a
// test, so the document is read straight into the base, with no JSON tree in
// between: a small strict reader walks the text and hands each value to a
// builder. The reader accepts exactly what nlohmann::json accepts; when it
// finds a fault, nlohmann's own parser re-reads the text through the same
// builder, so refusals carry nlohmann's message (line, column, token).
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/QuestionBase.h"

using nlohmann::json;

namespace {

constexpr const char* kMarshallingError = "Marshalling error";
// Variant ids run 10..99.
constexpr std::size_t kMaxVariants = 90;

// Where the value after a key goes. Integer fields must be given and be
// integers in range; text fields may be missing or null (empty) or a
// scalar (its JSON text) but never an object or an array.
enum class Slot : std::uint8_t { None, Int32, Int64, Text, Info, Questions, Variants };

struct Field {
  std::string_view name;
  Slot slot;
  std::uint32_t bit;  // in the owning object's valid/bad masks
};

struct Target {
  Slot slot = Slot::None;
  void* place = nullptr;
  std::uint32_t bit = 0;
  std::uint32_t* valid = nullptr;  // integers and the header: set when readable
  std::uint32_t* bad = nullptr;    // texts and arrays: set when unreadable
};

constexpr std::uint32_t bit(int n) { return std::uint32_t{1} << n; }

constexpr Field kDocumentFields[] = {
    {"FQuestions", Slot::Questions, bit(0)},
    {"FInfo", Slot::Info, bit(1)},
};

constexpr Field kInfoFields[] = {
    {"id", Slot::Int64, bit(0)},         {"version", Slot::Int32, bit(1)},
    {"subject", Slot::Text, bit(2)},     {"theme", Slot::Text, bit(3)},
    {"author", Slot::Text, bit(4)},      {"password", Slot::Text, bit(5)},
    {"lang", Slot::Int32, bit(6)},       {"time_limit", Slot::Int32, bit(7)},
    {"id_test", Slot::Int32, bit(8)},    {"id_testing", Slot::Int32, bit(9)},
    {"time_start", Slot::Int64, bit(10)}, {"srs", Slot::Int64, bit(11)},
    {"userdata", Slot::Text, bit(12)},   {"letters", Slot::Text, bit(13)},
};
constexpr std::uint32_t kInfoInts =
    bit(0) | bit(1) | bit(6) | bit(7) | bit(8) | bit(9) | bit(10) | bit(11);

constexpr Field kQuestionFields[] = {
    {"FQuestion", Slot::Text, bit(0)},     {"FKey", Slot::Text, bit(1)},
    {"FQuestionID", Slot::Int64, bit(2)},  {"FBaseID", Slot::Int64, bit(3)},
    {"FBall", Slot::Int32, bit(4)},        {"FVariants", Slot::Variants, bit(5)},
    {"FQuestionType", Slot::Text, bit(6)},
};
constexpr std::uint32_t kQuestionInts = bit(2) | bit(3) | bit(4);
constexpr std::uint32_t kVariantsBit = bit(5);

constexpr Field kVariantFields[] = {
    {"id", Slot::Int32, bit(0)},
    {"value", Slot::Text, bit(1)},
    {"index", Slot::Int32, bit(2)},
};
constexpr std::uint32_t kVariantInts = bit(0) | bit(2);

constexpr std::uint32_t kQuestionsBit = bit(0);
constexpr std::uint32_t kInfoBit = bit(1);

template <std::size_t N>
const Field* findField(const Field (&fields)[N], std::string_view key) {
  for (const Field& f : fields)
    if (f.name == key) return &f;
  return nullptr;
}

// Fills a base from the document's values as they come. Duplicate keys:
// the last one wins, as in a JSON object. Faults in the shape of the document
// are only noted here; the document is still read to its end, so that a
// syntax fault further on is the one reported, and a fault in a value a
// later duplicate key replaces is forgotten.
class BaseBuilder {
 public:
  // The event interface of nlohmann's SAX parser, which the strict reader
  // below calls as well.
  bool null() { return scalar(Scalar::Null, {}); }
  bool boolean(bool v) { return other(v); }
  bool number_integer(std::int64_t v) { return storeInt(v) || other(v); }
  bool number_unsigned(std::uint64_t v) { return storeInt(v) || other(v); }
  bool number_float(double v, const std::string& /*text*/) { return other(v); }
  bool string(std::string_view v) { return scalar(Scalar::String, v); }
  bool binary(json::binary_t& /*v*/) { return scalar(Scalar::Other, {}); }
  bool start_object(std::size_t /*elements*/ = 0);
  bool key(std::string_view k);
  bool end_object() { return end(); }
  bool start_array(std::size_t /*elements*/ = 0);
  bool end_array() { return end(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& e) {
    syntaxError_ = e.what();
    return false;
  }

  const std::string& syntaxError() const { return syntaxError_; }
  // The base when the whole document was read and every field is readable.
  std::unique_ptr<TQuestionBase> take();

 private:
  enum class Frame : std::uint8_t { Document, Info, Questions, Question, Variants, Variant };
  enum class Scalar : std::uint8_t { Null, String, Other };

  bool inArray() const {
    return !frames_.empty() && (frames_.back() == Frame::Questions || frames_.back() == Frame::Variants);
  }
  // An element of FQuestions or FVariants that is not an object.
  void badElement() {
    if (frames_.back() == Frame::Questions) docBad_ |= kQuestionsBit;
    else questionBad_ |= kVariantsBit;
  }
  // Counts a variant; past the limit the question is unreadable.
  bool countVariant() {
    if (frames_.back() != Frame::Variants) return true;
    if (++variants_ <= kMaxVariants) return true;
    questionBad_ |= kVariantsBit;
    return false;
  }
  // True when v went into an integer field.
  template <typename Int>
  bool storeInt(Int v);
  // A number or a Boolean; a text field takes its JSON text.
  template <typename Value>
  bool other(Value v) {
    const bool toText = skip_ == 0 && !frames_.empty() && !inArray() && target_.slot == Slot::Text;
    return scalar(Scalar::Other, toText ? json(v).dump() : std::string());
  }
  bool scalar(Scalar kind, std::string_view text);
  bool end();

  std::vector<Frame> frames_;
  std::size_t skip_ = 0;  // depth inside a value the base does not use
  Target target_;
  bool rootObject_ = false;
  bool finished_ = false;
  std::string syntaxError_;

  std::uint32_t docValid_ = 0;
  std::uint32_t docBad_ = 0;
  TBaseInfo info_;
  std::uint32_t infoValid_ = 0;
  std::uint32_t infoBad_ = 0;
  TQuestionArray questions_;
  std::unique_ptr<TQuestion> question_;
  std::uint32_t questionValid_ = 0;
  std::uint32_t questionBad_ = 0;
  std::size_t variants_ = 0;
  TVariant variant_;
  std::uint32_t variantValid_ = 0;
  std::uint32_t variantBad_ = 0;
};

template <typename Int>
bool BaseBuilder::storeInt(Int v) {
  if (skip_ > 0 || frames_.empty() || inArray()) return false;
  auto fits = [v](auto limits) {
    using Limits = decltype(limits);
    if constexpr (std::is_signed_v<Int>) return v >= Limits::min() && v <= Limits::max();
    else return v <= static_cast<std::uint64_t>(Limits::max());
  };
  if (target_.slot == Slot::Int32) {
    if (fits(std::numeric_limits<std::int32_t>{})) {
      *static_cast<std::int32_t*>(target_.place) = static_cast<std::int32_t>(v);
      *target_.valid |= target_.bit;
    } else {
      *target_.valid &= ~target_.bit;
    }
    return true;
  }
  if (target_.slot == Slot::Int64) {
    if (fits(std::numeric_limits<std::int64_t>{})) {
      *static_cast<std::int64_t*>(target_.place) = static_cast<std::int64_t>(v);
      *target_.valid |= target_.bit;
    } else {
      *target_.valid &= ~target_.bit;
    }
    return true;
  }
  return false;
}

bool BaseBuilder::scalar(Scalar kind, std::string_view text) {
  if (skip_ > 0) return true;
  if (frames_.empty()) return true;  // the whole document is a scalar
  if (inArray()) {
    if (countVariant()) badElement();
    return true;
  }
  switch (target_.slot) {
    case Slot::None:
      break;
    case Slot::Int32:
    case Slot::Int64:
    case Slot::Info:
      *target_.valid &= ~target_.bit;
      break;
    case Slot::Text: {
      auto& s = *static_cast<std::string*>(target_.place);
      if (kind == Scalar::Null) s.clear();
      else s.assign(text);
      *target_.bad &= ~target_.bit;
      break;
    }
    case Slot::Questions:
      questions_.clear();
      if (kind == Scalar::Null) docBad_ &= ~kQuestionsBit;
      else docBad_ |= kQuestionsBit;
      break;
    case Slot::Variants:
      question_->FVariants.clear();
      if (kind == Scalar::Null) questionBad_ &= ~kVariantsBit;
      else questionBad_ |= kVariantsBit;
      break;
  }
  return true;
}

bool BaseBuilder::start_object(std::size_t) {
  if (skip_ > 0) {
    ++skip_;
    return true;
  }
  if (frames_.empty()) {
    rootObject_ = true;
    frames_.push_back(Frame::Document);
    return true;
  }
  if (inArray()) {
    if (!countVariant()) {
      skip_ = 1;
    } else if (frames_.back() == Frame::Questions) {
      question_ = std::make_unique<TQuestion>();
      questionValid_ = questionBad_ = 0;
      frames_.push_back(Frame::Question);
    } else {
      variant_ = TVariant{};
      variantValid_ = variantBad_ = 0;
      frames_.push_back(Frame::Variant);
    }
    return true;
  }
  switch (target_.slot) {
    case Slot::Info:
      info_ = TBaseInfo{};
      infoValid_ = infoBad_ = 0;
      frames_.push_back(Frame::Info);
      return true;
    case Slot::None:
      break;
    case Slot::Int32:
    case Slot::Int64:
      *target_.valid &= ~target_.bit;
      break;
    case Slot::Text:
      *target_.bad |= target_.bit;
      break;
    case Slot::Questions:
      questions_.clear();
      docBad_ |= kQuestionsBit;
      break;
    case Slot::Variants:
      question_->FVariants.clear();
      questionBad_ |= kVariantsBit;
      break;
  }
  skip_ = 1;
  return true;
}

bool BaseBuilder::start_array(std::size_t) {
  if (skip_ > 0) {
    ++skip_;
    return true;
  }
  skip_ = 1;
  if (frames_.empty()) return true;  // the whole document is an array
  if (inArray()) {
    if (countVariant()) badElement();
    return true;
  }
  switch (target_.slot) {
    case Slot::Questions:
      questions_.clear();
      docBad_ &= ~kQuestionsBit;
      frames_.push_back(Frame::Questions);
      skip_ = 0;
      break;
    case Slot::Variants:
      question_->FVariants.clear();
      questionBad_ &= ~kVariantsBit;
      variants_ = 0;
      frames_.push_back(Frame::Variants);
      skip_ = 0;
      break;
    case Slot::None:
      break;
    case Slot::Int32:
    case Slot::Int64:
    case Slot::Info:
      *target_.valid &= ~target_.bit;
      break;
    case Slot::Text:
      *target_.bad |= target_.bit;
      break;
  }
  return true;
}

bool BaseBuilder::key(std::string_view k) {
  if (skip_ > 0) return true;
  target_ = Target{};
  const Field* f = nullptr;
  switch (frames_.back()) {
    case Frame::Document:
      f = findField(kDocumentFields, k);
      if (f) target_ = {f->slot, nullptr, f->bit, &docValid_, &docBad_};
      break;
    case Frame::Info:
      if ((f = findField(kInfoFields, k))) {
        void* places[] = {&info_.id,         &info_.version,    &info_.subject,   &info_.theme,
                          &info_.author,     &info_.password,   &info_.lang,      &info_.time_limit,
                          &info_.id_test,    &info_.id_testing, &info_.time_start, &info_.srs,
                          &info_.userdata,   &info_.letters};
        target_ = {f->slot, places[f - kInfoFields], f->bit, &infoValid_, &infoBad_};
      }
      break;
    case Frame::Question:
      if ((f = findField(kQuestionFields, k))) {
        TQuestion& q = *question_;
        void* places[] = {&q.FQuestion, &q.FKey,      &q.FQuestionID,  &q.FBaseID,
                          &q.FBall,     &q.FVariants, &q.FQuestionType};
        target_ = {f->slot, places[f - kQuestionFields], f->bit, &questionValid_, &questionBad_};
      }
      break;
    case Frame::Variant:
      if ((f = findField(kVariantFields, k))) {
        void* places[] = {&variant_.id, &variant_.value, &variant_.index};
        target_ = {f->slot, places[f - kVariantFields], f->bit, &variantValid_, &variantBad_};
      }
      break;
    case Frame::Questions:
    case Frame::Variants:
      break;
  }
  return true;
}

bool BaseBuilder::end() {
  if (skip_ > 0) {
    --skip_;
    return true;
  }
  const Frame done = frames_.back();
  frames_.pop_back();
  switch (done) {
    case Frame::Document:
      finished_ = true;
      break;
    case Frame::Info:
      if ((infoValid_ & kInfoInts) == kInfoInts && infoBad_ == 0) docValid_ |= kInfoBit;
      else docValid_ &= ~kInfoBit;
      break;
    case Frame::Question:
      if ((questionValid_ & kQuestionInts) == kQuestionInts && questionBad_ == 0)
        questions_.push_back(std::move(question_));
      else
        docBad_ |= kQuestionsBit;
      question_.reset();
      break;
    case Frame::Variant:
      if ((variantValid_ & kVariantInts) == kVariantInts && variantBad_ == 0)
        question_->FVariants.push_back(std::move(variant_));
      else
        questionBad_ |= kVariantsBit;
      break;
    case Frame::Questions:
    case Frame::Variants:
      break;
  }
  return true;
}

std::unique_ptr<TQuestionBase> BaseBuilder::take() {
  if (!finished_ || !rootObject_ || !(docValid_ & kInfoBit) || (docBad_ & kQuestionsBit)) return nullptr;
  auto base = std::make_unique<TQuestionBase>();
  base->FInfo = std::move(info_);
  base->FQuestions = std::move(questions_);
  return base;
}

// A strict JSON reader: one value, whitespace around it, nothing else; the
// text may open with a UTF-8 byte-order mark. Strings must be valid UTF-8
// with no raw control characters, and \u escapes must pair surrogates.
// Nesting is kept on a heap stack, so deep documents cannot overflow the
// call stack.
class StrictReader {
 public:
  StrictReader(std::string_view text, BaseBuilder& out)
      : p_(text.data()), end_(text.data() + text.size()), out_(out) {}
  // False at the first fault; out has then seen a prefix of the values.
  bool read();

 private:
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void skipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool readString(std::string_view& value);
  bool readEscape();
  bool readNumber();
  bool readLiteral(std::string_view word);

  const char* p_;
  const char* end_;
  BaseBuilder& out_;
  std::string scratch_;  // a string with escapes, decoded
};

// What a byte inside a string is, for the fast scan.
constexpr std::uint8_t kOther = 0;  // quote, backslash, control, other UTF-8
constexpr std::uint8_t kPlain = 1;  // ASCII taken as is
constexpr std::uint8_t kTwoByteLead = 2;
constexpr auto kStringByte = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0x20; c < 0x80; ++c) kinds[static_cast<std::size_t>(c)] = kPlain;
  kinds['"'] = kinds['\\'] = kOther;
  for (int c = 0xC2; c <= 0xDF; ++c) kinds[static_cast<std::size_t>(c)] = kTwoByteLead;
  return kinds;
}();

// Length of the UTF-8 sequence at p (p < end) that nlohmann accepts, 0 when
// it is not one: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  const unsigned c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

bool StrictReader::readString(std::string_view& value) {
  ++p_;  // the opening quote
  const char* start = p_;
  bool escaped = false;
  while (true) {
    // Runs of plain ASCII and two-byte characters (Cyrillic), the bulk of
    // any document, go in one step.
    const char* run = p_;
    while (p_ < end_) {
      const std::uint8_t kind = kStringByte[static_cast<unsigned char>(*p_)];
      if (kind == kPlain) {
        ++p_;
      } else if (kind == kTwoByteLead && end_ - p_ >= 2 &&
                 (static_cast<unsigned char>(p_[1]) & 0xC0) == 0x80) {
        p_ += 2;
      } else {
        break;
      }
    }
    if (escaped) scratch_.append(run, p_);
    const int c = peek();
    if (c == '"') {
      value = escaped ? std::string_view(scratch_) : std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.assign(start, p_);
        escaped = true;
      }
      if (!readEscape()) return false;
      continue;
    }
    if (c < 0x80) return false;  // end of text or a raw control character
    const std::size_t n = utf8Length(reinterpret_cast<const unsigned char*>(p_),
                                     reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return false;
    if (escaped) scratch_.append(p_, n);
    p_ += n;
  }
}

bool StrictReader::readEscape() {
  auto hex4 = [this](std::uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  };
  ++p_;  // the backslash
  if (p_ >= end_) return false;
  const char c = *p_++;
  switch (c) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    std::uint32_t low = 0;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (cp < 0x80) {
    scratch_ += static_cast<char>(cp);
  } else if (cp < 0x800) {
    scratch_ += static_cast<char>(0xC0 | (cp >> 6));
    scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    scratch_ += static_cast<char>(0xE0 | (cp >> 12));
    scratch_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    scratch_ += static_cast<char>(0xF0 | (cp >> 18));
    scratch_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    scratch_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

bool StrictReader::readNumber() {
  const char* start = p_;
  auto digit = [this] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (!digit()) return false;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (digit()) ++p_;
  }
  const char* intEnd = p_;
  bool fraction = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (!digit()) return false;
    while (digit()) ++p_;
    fraction = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digit()) return false;
    while (digit()) ++p_;
    fraction = true;
  }
  if (!fraction) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* d = start + (negative ? 1 : 0); d < intEnd && fits; ++d) {
      const auto v = static_cast<std::uint64_t>(*d - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - v) / 10) fits = false;
      else magnitude = magnitude * 10 + v;
    }
    if (fits && !negative) {
      out_.number_unsigned(magnitude);
      return true;
    }
    if (fits && magnitude <= std::uint64_t{1} << 63) {
      out_.number_integer(static_cast<std::int64_t>(0 - magnitude));
      return true;
    }
    // Too large for a 64-bit integer: nlohmann reads it as a double.
  }
  // Doubles are rare in a base document; nlohmann converts them, so the
  // value (and a refusal on overflow) is exactly its own.
  const json number = json::parse(std::string_view(start, static_cast<std::size_t>(p_ - start)), nullptr, false);
  if (!number.is_number_float()) return false;
  out_.number_float(number.get<double>(), {});
  return true;
}

bool StrictReader::readLiteral(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
    return false;
  p_ += word.size();
  return true;
}

bool StrictReader::read() {
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  std::vector<bool> inObject;  // one entry per open container
  std::string_view text;
  enum class Next { Value, Key, AfterValue } next = Next::Value;
  while (true) {
    skipBlanks();
    if (next == Next::Key) {
      if (peek() != '"' || !readString(text)) return false;
      out_.key(text);
      skipBlanks();
      if (peek() != ':') return false;
      ++p_;
      next = Next::Value;
      continue;
    }
    if (next == Next::AfterValue) {
      const int c = peek();
      if (inObject.empty()) return c == -1;
      ++p_;
      if (c == ',') {
        next = inObject.back() ? Next::Key : Next::Value;
      } else if (c == (inObject.back() ? '}' : ']')) {
        if (inObject.back()) out_.end_object();
        else out_.end_array();
        inObject.pop_back();
      } else {
        return false;
      }
      continue;
    }
    next = Next::AfterValue;
    switch (peek()) {
      case '{':
        ++p_;
        out_.start_object();
        skipBlanks();
        if (peek() == '}') {
          ++p_;
          out_.end_object();
        } else {
          inObject.push_back(true);
          next = Next::Key;
        }
        break;
      case '[':
        ++p_;
        out_.start_array();
        skipBlanks();
        if (peek() == ']') {
          ++p_;
          out_.end_array();
        } else {
          inObject.push_back(false);
          next = Next::Value;
        }
        break;
      case '"':
        if (!readString(text)) return false;
        out_.string(text);
        break;
      case 't':
        if (!readLiteral("true")) return false;
        out_.boolean(true);
        break;
      case 'f':
        if (!readLiteral("false")) return false;
        out_.boolean(false);
        break;
      case 'n':
        if (!readLiteral("null")) return false;
        out_.null();
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!readNumber()) return false;
        break;
      default:
        return false;
    }
  }
}

}  // namespace

std::unique_ptr<TQuestionBase> ParseBaseDocument(std::string_view text, std::string* error) {
  try {
    {
      BaseBuilder builder;
      if (StrictReader(text, builder).read()) {
        auto base = builder.take();
        if (!base && error) *error = kMarshallingError;
        return base;
      }
    }
    // A fault in the text: nlohmann re-reads it and names the fault.
    BaseBuilder builder;
    json::sax_parse(text, &builder);
    if (!builder.syntaxError().empty()) {
      if (error) *error = builder.syntaxError();
      return nullptr;
    }
    auto base = builder.take();
    if (!base && error) *error = kMarshallingError;
    return base;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = kMarshallingError;
  }
  return nullptr;
}
