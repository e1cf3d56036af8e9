// Arbitrary bytes as a request arriving at the HTTP front: the library's
// parser under the listener's header limit, then what the server does with
// the request (the document path, the parameters, an upload's multipart
// body). Nothing may throw, and the decoded parameters stay within the
// decoder's limits and are valid UTF-8.
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Text.h"
#include "server/install/BaseInstall.h"
#include "server/endpoints/FileEndpoints.h"
#include "server/http/HttpListener.h"
#include "server/http/ParamDecoder.h"
#include "server/install/TestTransfer.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// The upload endpoint's neighbours in its source file install and write
// bases and tests, which this target does not reach: they only link here.
bool installBase(ServerContext&, const std::string&) { std::abort(); }
bool writeTest(ServerContext&, std::int64_t, std::ostream&) { std::abort(); }
bool installTest(ServerContext&, std::int64_t, std::istream&) { std::abort(); }

namespace {

const fs::path& sandbox() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lumora_fuzz_http_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }) == 0;
  }();
  (void)cleanup;
  return dir;
}

template <class View>
std::string ToString(const View& v) {
  return std::string(v.data(), v.size());
}

void CheckParams(const ParamList& params) {
  if (params.size() > kMaxRequestParams) std::abort();
  std::size_t bytes = 0;
  for (const auto& [name, value] : params) {
    bytes += name.size() + value.size();
    for (const std::string* text : {&name, &value})
      if (lumora::Utf16ToUtf8(lumora::Utf8ToUtf16(*text)) != *text) std::abort();  // not valid UTF-8
  }
  if (bytes > kMaxDecodedParamBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The text alone as a query and as a form body.
  CheckParams(DecodeParams(bytes));
  DecodePath(bytes);

  http::request_parser<http::string_body> parser;
  parser.header_limit(kHttpHeaderLimit);
  parser.body_limit(kMaxDecodedParamBytes);
  parser.eager(true);
  boost::beast::error_code ec;
  std::string_view rest = bytes;
  while (!rest.empty() && !parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_more) break;
    if (ec) return 0;
    if (used == 0) break;
    rest.remove_prefix(used);
  }
  if (!parser.is_header_done()) return 0;
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec) return 0;
  }

  // As the listener hands it on.
  const auto& req = parser.get();
  HttpRequest request;
  request.method = ToString(req.method_string());
  const std::string target = ToString(req.target());
  const std::size_t q = target.find('?');
  request.path = DecodePath(target.substr(0, q));
  if (q != std::string::npos) request.query = target.substr(q + 1);
  request.contentType = ToString(req[http::field::content_type]);
  for (const auto& field : req)
    request.headers.emplace_back(lumora::AsciiLower(ToString(field.name_string())), ToString(field.value()));
  request.body = req.body();

  ParamList params;
  if (DecodeRequestParams(request.method, request.contentType, request.body, request.query, params))
    CheckParams(params);
  else if (!params.empty())
    std::abort();

  // The upload endpoint reads any request's body as multipart, into one
  // fixed file of the sandbox.
  ServerContext ctx;
  ctx.temporaryDir = sandbox().string() + "/";
  request.params = {{"filename", "upload.bin"}};
  HttpReply reply;
  cmdUploadFile(ctx, request, reply);
  if (reply.status != 200 && reply.status != 400) std::abort();
  return 0;
}
