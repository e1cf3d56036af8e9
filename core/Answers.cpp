/*
 * Writes answer sheets and base statistics as JSON by building strings, with a fixed key order.
 * Every object is opened with "{" before its first field, so appendKey can tell the first field
 * from the last character and put commas in the right places. Keys and strings go through
 * appendJsonString, which cleans the bytes and escapes what JSON requires.
 */
#include "core/Answers.h"

#include <cstdio>

#include "core/Text.h"

namespace {

// A JSON string literal. Non-ASCII characters stay as they are; bytes that
// are not valid UTF-8 become U+FFFD so that the text stays valid JSON.
void appendJsonString(std::string& out, std::string_view text) {
  // The round trip through UTF-16 is what turns malformed bytes into U+FFFD before any escaping.
  const std::string clean = lumora::Utf16ToUtf8(lumora::Utf8ToUtf16(text));
  out += '"';
  for (char c : clean) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendKey(std::string& out, std::string_view key) {
  // Requires a non-empty out. Every caller has already written "{" before its first field.
  if (out.back() != '{') out += ',';
  appendJsonString(out, key);
  out += ':';
}

void appendField(std::string& out, std::string_view key, std::int64_t value) {
  appendKey(out, key);
  out += std::to_string(value);
}

void appendField(std::string& out, std::string_view key, std::string_view value) {
  appendKey(out, key);
  appendJsonString(out, value);
}

}  // namespace

std::string TAnswer::AsJSON() const {
  std::string out = "{";
  appendField(out, "id", id);
  appendField(out, "id_file", id_file);
  appendField(out, "key", std::string_view(key));
  appendField(out, "user_ball", user_ball);
  appendField(out, "max_ball", max_ball);
  out += '}';
  return out;
}

std::string TUserAnswer::AsJSON() const {
  std::string out = "{";
  appendField(out, "id_user", id_user);
  appendField(out, "id_testing", id_testing);
  appendField(out, "fullBall", fullBall);
  appendField(out, "allBall", allBall);
  appendField(out, "mark", std::string_view(mark));
  appendField(out, "time", time);
  // The answers array holds each answer's own object in vector order and is empty when there are
  // no answers.
  appendKey(out, "answers");
  out += '[';
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) out += ',';
    out += answers[i].AsJSON();
  }
  out += "]}";
  return out;
}

std::string AnalysToJson(const TAnalysArr& array) {
  std::string out = "[";
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ',';
    // Each statistics entry opens its own "{" so that its first field gets no comma.
    out += '{';
    appendField(out, "id_file", array[i].id_file);
    appendField(out, "right", array[i].right);
    appendField(out, "count", array[i].count);
    out += '}';
  }
  out += ']';
  return out;
}
