#include "server/store/RowUtils.h"

#include "core/Text.h"

nlohmann::json selectRows(Database& db, const std::string& sql, const SqlParams& params) {
  // An error text is not JSON; it comes back as a discarded value, which no
  // reader takes for an array.
  return nlohmann::json::parse(db.ParseSQL(sql, params), nullptr, false);
}

std::string jsonEscape(std::string_view text) {
  using lumora::ReplaceAll;
  // Through the marker words, so markers already in the text are escaped too.
  std::string out = ReplaceAll(std::string(text), "\\", "&pal;");
  out = ReplaceAll(std::move(out), "\"", "&quot;");
  out = ReplaceAll(std::move(out), "&pal;", "\\\\");
  return ReplaceAll(std::move(out), "&quot;", "\\\"");
}

std::string htmlEscape(std::string_view text) {
  using lumora::ReplaceAll;
  std::string out = ReplaceAll(std::string(text), "\r\n", "<br/>");
  for (const char* lineBreak : {"\r", "\f", "\v", "\n"}) out = ReplaceAll(std::move(out), lineBreak, "<br/>");
  out = ReplaceAll(std::move(out), "'", "&apos;");
  out = jsonEscape(out);
  return ReplaceAll(std::move(out), "  ", "&#160;&#160;");
}
