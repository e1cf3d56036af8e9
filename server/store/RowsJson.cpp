/*
 * Writes query rows as a JSON array of objects whose values are all JSON strings, built up by
 * RowsJsonWriter while the rows are stepped. AppendJsonString escapes both column names and cells,
 * checking each run of non-ASCII bytes with utf8SequenceLength. FormatReal supplies the decimal
 * text of floating-point cells. The writer needs every column() before the first beginRow(),
 * because cell() takes the quoted names by position.
 */
#include "server/store/RowsJson.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace lumora::store {

namespace {

// Length of a valid UTF-8 sequence at text[i], 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  // The lead byte sets the length: C2–DF two bytes, E0–EF three, F0–F4 four; continuation bytes,
  // the overlong leads C0/C1 and F5 and above give 0.
  std::size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char c1 = byte(i + 1);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F))
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = utf8SequenceLength(text, i);
      if (n == 0) {
        // Only the one bad byte is replaced, and scanning resumes at the next byte, so a valid
        // sequence right after it survives.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string FormatReal(double value) {
  char buffer[400];
  double magnitude = std::fabs(value);
  // Fixed notation keeps day numbers and scores readable by every reader;
  // only extreme magnitudes fall back to the shortest general form.
  auto format = (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21))
                    ? std::chars_format::fixed
                    : std::chars_format::general;
  // With no precision, to_chars gives the shortest digits that read back exactly: 0.1 gives "0.1",
  // and 1e21 takes the general form "1e+21".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

void RowsJsonWriter::column(std::string_view name) {
  std::string quoted;
  AppendJsonString(quoted, name);
  names_.push_back(std::move(quoted));
}

void RowsJsonWriter::beginRow() {
  out_ += firstRow_ ? "{" : ",{";
  firstRow_ = false;
  cell_ = 0;
}

void RowsJsonWriter::cell(std::string_view text) {
  if (cell_ > 0) out_ += ',';
  out_ += names_[cell_++];
  out_ += ':';
  AppendJsonString(out_, text);
}

bool RowsJsonWriter::endRow() {
  out_ += '}';
  // The size is checked only after a whole row is written, so a false result can come after the
  // answer has passed the limit by up to one row.
  return limit_ == 0 || out_.size() <= limit_;
}

std::string RowsJsonWriter::finish() {
  out_ += ']';
  return std::move(out_);
}

}  // namespace lumora::store
