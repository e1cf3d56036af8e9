#include "server/endpoints/SqlEndpoint.h"

#include <cstddef>

#include "server/http/ReplyTexts.h"
#include "core/Md5.h"
#include "core/Text.h"
#include "server/store/Database.h"

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";

// Line breaks as the clients count them: the number of lines less one, plus
// one when the text ends with CR LF (a final break opens no new line).
long long lineBreaks(const std::u16string& text) {
  long long breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      ++breaks;
    } else if (text[i] == u'\n') {
      ++breaks;
    }
  }
  if (text.empty()) return -1;
  const bool endsWithBreak = text.back() == u'\r' || text.back() == u'\n';
  const long long lines = endsWithBreak ? breaks : breaks + 1;
  const bool endsWithCrLf = text.size() >= 2 && text[text.size() - 2] == u'\r' && text.back() == u'\n';
  return lines - 1 + (endsWithCrLf ? 1 : 0);
}

// Equal texts in time that does not depend on where they differ.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string checkDigest(const std::string& word1, long long length, const std::string& word2) {
  const std::string text = word1 + std::to_string(length) + word2;
  return lumora::Md5ToHex(lumora::Md5OfText(lumora::Utf8ToCp1251(text)));
}

}  // namespace

bool checkHash(const ServerSettings& settings, const std::string& sql, const std::string& hash) {
  const std::string word1 = settings.value("sql/word1");
  const std::string word2 = settings.value("sql/word2");
  if (word1.empty() || word2.empty()) return false;

  const std::u16string hash16 = lumora::Utf8ToUtf16(hash);
  if (hash16.size() < 8) return false;
  const std::string digest = lumora::Utf16ToUtf8(hash16.substr(4, hash16.size() - 8));

  const std::u16string sql16 = lumora::Utf8ToUtf16(sql);
  const long long length = static_cast<long long>(sql16.size());
  // Both are compared, so the time does not tell which one matched.
  const bool full = sameText(digest, checkDigest(word1, length, word2));
  const bool lessBreaks = sameText(digest, checkDigest(word1, length - lineBreaks(sql16), word2));
  return full || lessBreaks;
}

void HandleSqlEndpoint(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  if (ctx.settings.value("sql/enabled") != "1") {
    reply.status = 403;
    reply.setText(std::string(kAccessDenied), kTextType);
    return;
  }
  const std::string sql = request.param("sql");
  const std::string hash = request.param("hash");
  if (sql.empty()) {
    reply.setText("ERROR - SQL NOT FOUND", kTextType);
  } else if (hash.empty()) {
    reply.setText("ERROR - HASH NOT FOUND", kTextType);
  } else if (!checkHash(ctx.settings, sql, hash)) {
    reply.setText("ERROR - HASH INVALID", kTextType);
  } else if (ctx.db == nullptr) {
    reply.setText(std::string(kParamsParseError), kTextType);
  } else {
    // Only a single query, on the read-only connection: whoever holds the
    // words may read the catalogue, never change it.
    std::string answer;
    ctx.db->ReadOnlySelect(sql, answer);
    reply.setText(std::move(answer), kTextType);
  }
}
