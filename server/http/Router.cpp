#include "server/http/Router.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "server/http/ReplyTexts.h"
#include "core/FileUtils.h"
#include "core/QuestionBase.h"
#include "core/Text.h"
#include "server/access/AdminAccess.h"
#include "server/http/FileReply.h"
#include "server/http/HttpListener.h"
#include "server/http/HttpUtils.h"
#include "server/http/ParamDecoder.h"

namespace fs = std::filesystem;

namespace {


// False, with reply filled, when the request's parameters are over the
// decoder's limits.
bool DecodeParamsOf(HttpRequest& request, HttpReply& reply) {
  if (DecodeRequestParams(request.method, request.contentType, request.body, request.query, request.params))
    return true;
  reply.status = 413;
  reply.setText(std::string(kParamsParseError), "text/plain; charset=utf-8");
  return false;
}

// The normalised path as a path below the html folder, with "/".
std::string RelativePath(const std::string& path) {
  std::string relative = path;
  for (char& c : relative)
    if (c == '\\') c = '/';
  relative.erase(0, relative.find_first_not_of('/'));
  return relative;
}

// The file under htmlDir that the normalised path names, or empty when it
// would lie outside htmlDir (symbolic links followed).
fs::path ResolveInside(const std::string& htmlDir, const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  std::string relative = RelativePath(path);
  std::error_code ec;
  fs::path base = fs::canonical(fs::path(htmlDir), ec);
  if (ec) return {};
  fs::path target = fs::weakly_canonical(base / relative, ec);
  if (ec) return {};
  fs::path inside = target.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return {};
  return target;
}

// Text worth compressing: the client's page, scripts and style.
bool Compressible(const std::string& contentType) {
  return lumora::StartsWith(contentType, "text/") || contentType.find("javascript") != std::string::npos ||
         contentType.find("json") != std::string::npos || contentType.find("xml") != std::string::npos;
}

// Where the pupils' page takes the class list: the server fills it, so that
// a pupil on a slow link sees the classes without another round trip. An
// empty slot (a page served by something else) makes the page ask for them.
constexpr std::string_view kClassListSlot = R"(<script type="application/json" id="lumora-groups">)";
constexpr std::string_view kClassListEnd = "</script>";
constexpr std::string_view kPupilPage = "\\index.html";

// The class list reply as JSON text that cannot end its script element: "<"
// only occurs inside strings there, where "\u003c" reads the same.
std::string EmbeddableList(std::string text) {
  if (lumora::StartsWith(text, lumora::kUtf8Bom)) text.erase(0, lumora::kUtf8Bom.size());
  text = lumora::Trim(text);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return {};
  return lumora::ReplaceAll(std::move(text), "<", "\\u003c");
}

}  // namespace

void Router::addEndpoint(std::string path, EndpointHandler handler) {
  endpoints_.emplace_back(std::move(path), std::move(handler));
}

std::string Router::NormalisePath(std::string_view documentPath, std::string* ext) {
  std::string path(documentPath);
  for (char& c : path)
    if (c == '/') c = '\\';
  path = lumora::ReplaceAll(std::move(path), "..", "");
  if (path == "\\") path = "\\index.html";
  std::size_t lastSep = path.rfind('\\');
  std::size_t dot = path.rfind('.');
  std::string extension;
  if (dot == std::string::npos || (lastSep != std::string::npos && dot < lastSep)) {
    extension = ".jsn";
    path += extension;
  } else {
    extension = lumora::AsciiLower(std::string_view(path).substr(dot));
  }
  if (ext) *ext = std::move(extension);
  return path;
}

std::size_t Router::BodyLimitFor(std::string_view documentPath) {
  return NormalisePath(documentPath) == "\\uploadfile.cmd" ? kUploadBodyLimit : kRequestBodyLimit;
}

void Router::handle(HttpRequest& request, HttpReply& reply) const {
  try {
    // Every endpoint reads or changes through GET and POST; anything else
    // (PUT, DELETE, ...) reaches none of them.
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") {
      reply.status = 405;
      reply.headers.emplace_back("Allow", "GET, POST, HEAD");
      reply.setText("ERROR - method not allowed", "text/plain; charset=utf-8");
      return;
    }
    std::string ext;
    std::string path = NormalisePath(request.path, &ext);
    int decoded = -1;  // not yet
    auto paramsReady = [&] {
      if (decoded < 0) decoded = DecodeParamsOf(request, reply) ? 1 : 0;
      return decoded == 1;
    };
    // Reports show the right answers: administrators only (the key may come
    // as a parameter).
    if (IsAdminOnlyPath(path)) {
      if (!paramsReady()) return;
      if (!AdminAllowed(ctx_, request)) return DenyAdminAccess(reply);
    }
    if (ext == ".jsn" || ext == ".cmd") {
      for (const auto& [endpoint, handler] : endpoints_) {
        if (endpoint != path) continue;
        if (!paramsReady()) return;
        handler(ctx_, request, reply);
      }
      return;
    }
    serveFile(request, path, ext, reply);
  } catch (...) {
    reply.setText(std::string(kHandlingError));
  }
}

bool Router::answerFromMemory(const HttpRequest& request, HttpReply& reply,
                              std::shared_ptr<const std::string>& body) const {
  std::string ext;
  const std::string path = NormalisePath(request.path, &ext);
  // Endpoints, result pages and reports (whose access check may derive a
  // key) always go to a worker.
  // The pupils' page is filled in with the class list on a worker.
  if (ext == ".jsn" || ext == ".cmd" || IsAdminOnlyPath(path) || IsResultPage(path, ext) || path == kPupilPage ||
      path.find('\0') != std::string::npos)
    return false;
  const auto file = files_.findFile(path, ctx_.htmlDir + RelativePath(path));
  if (!file) return false;
  setFileHeaders(path, reply);
  body = FileReplyBody(request, file, reply);
  return true;
}

void Router::setFileHeaders(const std::string& path, HttpReply& reply) {
  std::string type = mimeTypeOf(path);
  if (!type.empty()) {
    if (type.find("image") != std::string::npos) reply.cacheControl = "max-age=2000000";
    reply.contentType = std::move(type);
  }
  // The client's script bundle is named by its content: a changed bundle
  // comes under a new name, so a browser never needs to ask after one.
  if (lumora::StartsWith(path, "\\assets\\")) reply.cacheControl = "immutable, max-age=31536000";
}

StaticFileCache::FilePtr Router::withClassList(const HttpRequest& request, const std::string& path,
                                               StaticFileCache::FilePtr file) const {
  if (path != kPupilPage || file->etag.empty()) return file;
  const std::size_t slot = file->bytes.find(kClassListSlot);
  if (slot == std::string::npos) return file;
  const std::size_t at = slot + kClassListSlot.size();
  if (file->bytes.compare(at, kClassListEnd.size(), kClassListEnd) != 0) return file;
  std::string list;
  for (const auto& [endpoint, handler] : endpoints_) {
    if (endpoint != "\\getgroups.jsn") continue;
    HttpRequest ask;
    ask.method = "GET";
    ask.path = "/getgroups.jsn";
    ask.remoteAddress = request.remoteAddress;
    ask.remoteIsLoopback = request.remoteIsLoopback;
    HttpReply answer;
    try {
      handler(ctx_, ask, answer);
    } catch (...) {
      return file;  // the page still goes out, and asks for the list itself
    }
    if (answer.status == 200 && answer.text) list = EmbeddableList(*answer.text);
  }
  // Without the list the page asks for it itself, as it does elsewhere.
  if (list.empty()) return file;
  {
    std::lock_guard lock(pageMutex_);
    if (page_ && pageFile_ == file && pageList_ == list) return page_;
  }
  std::string bytes = file->bytes.substr(0, at) + list + file->bytes.substr(at);
  // Dated now: a browser asking by date alone never keeps an older list.
  auto page = StaticFileCache::MakeFile(std::move(bytes), static_cast<std::int64_t>(std::time(nullptr)), true);
  std::lock_guard lock(pageMutex_);
  page_ = page;
  pageFile_ = std::move(file);
  pageList_ = std::move(list);
  return page;
}

// Checked on the request's own path, so that the folder the server is
// installed in never makes every file a result page.
bool Router::IsResultPage(const std::string& path, const std::string& ext) {
  return path.find("\\results\\") != std::string::npos ||
         (path.find("\\reports\\") != std::string::npos && ext == ".html");
}

void Router::serveFile(const HttpRequest& request, const std::string& path, const std::string& ext,
                       HttpReply& reply) const {
  setFileHeaders(path, reply);
  const bool resultPage = IsResultPage(path, ext);
  // A cached file was checked to lie inside html/ when it was read; the
  // cache serves it only while the same path still leads to that same file.
  if (!resultPage && path.find('\0') == std::string::npos) {
    if (auto file = files_.findFile(path, ctx_.htmlDir + RelativePath(path))) {
      reply.streamBytes = *FileReplyBody(request, withClassList(request, path, std::move(file)), reply);
      return;
    }
  }
  fs::path file = ResolveInside(ctx_.htmlDir, path);
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) {
    // A result address that was guessed wrong says so plainly.
    if (resultPage) reply.status = 404;
    // Nothing to keep: a missing file may be there next time.
    reply.cacheControl.clear();
    reply.setText("File not found");
    return;
  }
  if (resultPage) {
    std::string text;
    if (!lumora::ReadWholeFile(file.string(), text)) {
      reply.setText("File not found");
      return;
    }
    reply.streamBytes = ResultPageBody(text);
    return;
  }
  if (auto cached = files_.loadFile(path, file.string(), Compressible(reply.contentType))) {
    reply.streamBytes = *FileReplyBody(request, withClassList(request, path, std::move(cached)), reply);
    return;
  }
  reply.streamFile = file.string();  // too large to keep in memory
}

std::string ResultPageBody(std::string_view fileText) {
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
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    i = end + 1;
  }
  return out;
}
