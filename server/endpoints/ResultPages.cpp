/*
 * Recognises result and report paths and rewrites such a page's text for the browser.
 */
#include "server/endpoints/ResultPages.h"

#include "core/FileUtils.h"
#include "core/QuestionBase.h"
#include "core/Text.h"

bool IsResultPage(const std::string& path, const std::string& ext) {
  return path.find("\\results\\") != std::string::npos ||
         (path.find("\\reports\\") != std::string::npos && ext == ".html");
}

std::string ResultPageBody(std::string_view fileText) {
  // Any BOM already in the file is dropped, so the output carries exactly one.
  if (lumora::StartsWith(fileText, lumora::kUtf8Bom)) fileText.remove_prefix(lumora::kUtf8Bom.size());
  std::string text = ImgTagsToHtml(fileText, "/images/", ".jpg");
  std::string out(lumora::kUtf8Bom);
  out.reserve(text.size() + text.size() / 32 + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    out.append(text, i, end - i);
    out += "\r\n";
    // A CR LF pair is one ending, and a lone CR or LF is one each: "a\r\nb\nc" becomes
    // "a\r\nb\r\nc\r\n".
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    i = end + 1;
  }
  return out;
}
