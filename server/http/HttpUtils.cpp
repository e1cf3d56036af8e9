/*
 * Picks a content type from a path's extension and builds the plain-text message replies the front
 * sends.
 */
#include "server/http/HttpUtils.h"

#include <utility>

#include "server/http/ReplyTexts.h"
#include "core/FileUtils.h"
#include "core/Text.h"

std::string mimeTypeOf(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  // A dot before the last slash or backslash belongs to a directory, so "/v1.2/file" has no
  // extension and gets no type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string_view ext = path.substr(dot);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTable[] = {
      {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".txt", "text/html; charset=utf-8"}, {".jsn", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"}, {".zip", "application/x-zip-compressed"},
      {".ico", "image"}, {".png", "image"},
      {".gif", "image/gif"}, {".emf", "image/x-emf"},
      {".css", "text/css"},
  };
  // The comparison is exact and case-sensitive, so "a.JPG" gets an empty type.
  for (const auto& e : kTable)
    if (e.ext == ext) return std::string(e.type);
  return {};
}

bool replyMessage(std::string_view text, HttpReply& reply) {
  std::string body(lumora::kUtf8Bom);
  body += "MSG ";
  // Every line break, whatever its form, goes out as CR LF.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      // CR LF counts as one break: "a\r\nb\rc" becomes "a\r\nb\r\nc" before the closing CR LF is
      // added.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      body += "\r\n";
    } else if (c == '\n') {
      body += "\r\n";
    } else {
      body += c;
    }
  }
  body += "\r\n";
  reply.contentType = "text/plain; charset=utf-8";
  reply.text.reset();  // the message is the reply, whatever was set before
  // Sent as stream bytes, with text cleared since text would otherwise win. The function always
  // returns true.
  reply.streamBytes = std::move(body);
  return true;
}
