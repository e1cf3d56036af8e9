/*
 * Percent-decodes paths and query or form strings, and splits the latter into name-value
 * parameters. PercentDecode does the byte work. AppendParams splits on "&" and "=", decodes each
 * part, turns it into valid UTF-8, and enforces kMaxRequestParams and kMaxDecodedParamBytes.
 * DecodeParams starts the byte total from the list's existing entries and empties the list on
 * failure. DecodeRequestParams decodes a form POST body first, then the query, into one list under
 * one budget.
 */
#include "server/http/ParamDecoder.h"

#include "core/Text.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads count hex digits at text[pos]; -1 when they are not all there.
long HexAt(std::string_view text, std::size_t pos, std::size_t count) {
  // Too few characters left counts as a bad escape: "%4" at the end of the text yields -1.
  if (pos + count > text.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int h = HexValue(text[pos + i]);
    if (h < 0) return -1;
    // Most significant digit first: "4A" gives 4*16+10 = 74.
    v = v * 16 + h;
  }
  return v;
}

bool IsHighSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Bytes that are no UTF-8 become U+FFFD, as a UTF-8 decoder reads them.
std::string AsValidUtf8(std::string text) {
  for (unsigned char c : text)
    if (c >= 0x80) return lumora::Utf16ToUtf8(lumora::Utf8ToUtf16(text));
  return text;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace, bool allowUnicodeEscape) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
      ++i;
      continue;
    }
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    // The %uXXXX form: "%u00E9" decodes to U+00E9, written out as UTF-8.
    if (allowUnicodeEscape && i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      long unit = HexAt(text, i + 2, 4);
      if (unit >= 0) {
        i += 6;
        char32_t cp = static_cast<char32_t>(unit);
        if (IsHighSurrogate(unit)) {
          // A high half takes the immediately following %u escape as its low half: "%uD83D%uDE00"
          // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          long low = (i + 1 < text.size() && text[i] == '%' && (text[i + 1] == 'u' || text[i + 1] == 'U'))
                         ? HexAt(text, i + 2, 4)
                         : -1;
          if (IsLowSurrogate(low)) {
            cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          } else {
            // Without a low half, the high one becomes U+FFFD and only its own six characters are
            // consumed, so the next escape is decoded on its own.
            cp = 0xFFFD;
          }
        } else if (IsLowSurrogate(unit)) {
          cp = 0xFFFD;  // a lone low half is no character
        }
        lumora::AppendUtf8(out, cp);
        continue;
      }
    }
    long byte = HexAt(text, i + 1, 2);
    if (byte >= 0) {
      out += static_cast<char>(byte);
      i += 3;
    } else {
      // A malformed escape such as "%zz" keeps its '%' literally, and decoding goes on with the
      // next character.
      out += c;
      ++i;
    }
  }
  return out;
}

namespace {

// Appends the pieces of text to params, counting decoded bytes into bytes.
bool AppendParams(std::string_view text, ParamList& params, std::size_t& bytes) {
  std::size_t start = 0;
  // The <= lets the last piece, after the final "&", be read; empty pieces from "&&" or a trailing
  // "&" are skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      if (params.size() >= kMaxRequestParams) return false;
      std::size_t eq = piece.find('=');
      std::string_view name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
      // A piece without "=" is a name with an empty value: "a&b=2" gives (a, "") and (b, 2).
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      std::string decodedName = AsValidUtf8(PercentDecode(name, true, true));
      std::string decodedValue = AsValidUtf8(PercentDecode(value, true, true));
      bytes += decodedName.size() + decodedValue.size();
      // Counted after decoding, so the budget limits what is kept, not what was sent.
      if (bytes > kMaxDecodedParamBytes) return false;
      params.emplace_back(std::move(decodedName), std::move(decodedValue));
    }
    start = end + 1;
  }
  return true;
}

bool IsFormPost(std::string_view method, std::string_view contentType) {
  // The media type alone counts; a "; charset=…" suffix does not change it.
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return method == "POST" && lumora::AsciiLower(media) == "application/x-www-form-urlencoded";
}

}  // namespace

bool DecodeParams(std::string_view text, ParamList& params) {
  std::size_t bytes = 0;
  // Existing entries count toward the budget, so the query decoded after the body shares one
  // kMaxDecodedParamBytes.
  for (const auto& [name, value] : params) bytes += name.size() + value.size();
  if (AppendParams(text, params, bytes)) return true;
  // A failed decode leaves no partial list; swapping with an empty one also frees its storage.
  ParamList().swap(params);
  return false;
}

ParamList DecodeParams(std::string_view text) {
  ParamList params;
  DecodeParams(text, params);
  return params;
}

bool DecodeRequestParams(std::string_view method, std::string_view contentType, std::string_view body,
                         std::string_view query, ParamList& params) {
  // Starts from an empty list, so the byte budget counts this request's parameters only.
  ParamList().swap(params);
  // "&" only separates, so the body and the query decode one after the
  // other exactly as the body, "&" and the query would, without a copy.
  if (IsFormPost(method, contentType) && !DecodeParams(body, params)) return false;
  // When the query fails after the body succeeded, the body's parameters are cleared too.
  return DecodeParams(query, params);
}

ParamList DecodeRequestParams(std::string_view method, std::string_view contentType, std::string_view body,
                              std::string_view query) {
  ParamList params;
  DecodeRequestParams(method, contentType, body, query, params);
  return params;
}

// Neither '+' nor %u escapes are decoded in a path, and the result is not turned into valid UTF-8:
// "/a+b" stays "/a+b".
std::string DecodePath(std::string_view path) { return PercentDecode(path, false, false); }
