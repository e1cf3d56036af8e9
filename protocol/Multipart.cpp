/*
 * Builds a multipart/form-data body in one pass. A random boundary is drawn until it appears in no
 * file's bytes. Each part then gets a delimiter line, a Content-Disposition header naming field
 * and file, a Content-Type header, a blank line, the raw bytes and CR LF. A closing delimiter with
 * two trailing dashes ends the body.
 */
#include "protocol/Multipart.h"

#include "core/Random.h"

namespace lumora::protocol {

namespace {

std::string DrawBoundary() {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string boundary = "----LumoraPart";
  // sizeof counts the literal's terminating NUL, so the count passed is 62, the digits and letters
  // only.
  for (int i = 0; i < 24; ++i) boundary += kChars[Random(static_cast<int>(sizeof kChars - 1))];
  return boundary;
}

// A header value inside double quotes: a quote or a line break would end it.
std::string QuotedSafe(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != '"' && c != '\r' && c != '\n') out += c;
  return out;
}

bool OccursIn(const std::vector<FilePart>& parts, const std::string& boundary) {
  for (const FilePart& p : parts)
    if (p.bytes.find(boundary) != std::string::npos) return true;
  return false;
}

}  // namespace

MultipartBody BuildMultipart(const std::vector<FilePart>& parts) {
  std::string boundary = DrawBoundary();
  while (OccursIn(parts, boundary)) boundary = DrawBoundary();
  MultipartBody out;
  out.contentType = "multipart/form-data; boundary=" + boundary;
  for (const FilePart& p : parts) {
    out.body += "--" + boundary + "\r\n";
    out.body += "Content-Disposition: form-data; name=\"" + QuotedSafe(p.field) + "\"; filename=\"" +
                QuotedSafe(p.fileName) + "\"\r\n";
    out.body += "Content-Type: " + QuotedSafe(p.contentType) + "\r\n\r\n";
    out.body += p.bytes;
    out.body += "\r\n";
  }
  out.body += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace lumora::protocol
