#include "server/endpoints/StaticFiles.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "server/access/AdminAccess.h"
#include "server/endpoints/ListMemo.h"
#include "server/endpoints/ResultPages.h"
#include "server/http/FileReply.h"
#include "server/http/HttpUtils.h"

namespace fs = std::filesystem;

namespace {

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

void StaticFiles::attachTo(Router& router) {
  router.setFilesHandler(
      [this](HttpRequest& request, const std::string& path, const std::string& ext, HttpReply& reply) {
        serve(request, path, ext, reply);
      },
      [this](const HttpRequest& request, const std::string& path, const std::string& ext, HttpReply& reply,
             std::shared_ptr<const std::string>& body) { return answerFromMemory(request, path, ext, reply, body); });
}

void StaticFiles::serve(HttpRequest& request, const std::string& path, const std::string& ext,
                        HttpReply& reply) const {
  // Reports show the right answers: administrators only (the key may come
  // as a parameter).
  if (IsAdminOnlyPath(path)) {
    if (!Router::DecodeParams(request, reply)) return;
    if (!AdminAllowed(ctx_, request)) return DenyAdminAccess(reply);
  }
  if (Router::IsEndpointExtension(ext)) return;  // no such endpoint
  serveFile(request, path, ext, reply);
}

bool StaticFiles::answerFromMemory(const HttpRequest& request, const std::string& path, const std::string& ext,
                                   HttpReply& reply, std::shared_ptr<const std::string>& body) const {
  // Result pages and reports (whose access check may derive a key) always
  // go to a worker.
  if (IsAdminOnlyPath(path) || IsResultPage(path, ext) || path.find('\0') != std::string::npos) return false;
  auto file = files_.findFile(path, ctx_.htmlDir + RelativePath(path));
  if (!file) return false;
  if (path == kPupilPage) {
    // The page filled in with the class list, while that list is the one
    // remembered now; otherwise a worker fills it in again.
    const auto list = ctx_.lists ? ctx_.lists->peek("groups") : nullptr;
    std::lock_guard lock(pageMutex_);
    if (!list || !page_ || pageFile_ != file || pageSource_ != list) return false;
    file = page_;
  }
  setFileHeaders(path, reply);
  body = FileReplyBody(request, file, reply);
  return true;
}

void StaticFiles::setFileHeaders(const std::string& path, HttpReply& reply) {
  std::string type = mimeTypeOf(path);
  if (!type.empty()) {
    if (type.find("image") != std::string::npos) reply.cacheControl = "max-age=2000000";
    reply.contentType = std::move(type);
  }
  // The client's script bundle is named by its content: a changed bundle
  // comes under a new name, so a browser never needs to ask after one.
  if (lumora::StartsWith(path, "\\assets\\")) reply.cacheControl = "immutable, max-age=31536000";
}

StaticFileCache::FilePtr StaticFiles::withClassList(const HttpRequest& request, const std::string& path,
                                                    StaticFileCache::FilePtr file) const {
  if (path != kPupilPage || file->etag.empty()) return file;
  const std::size_t slot = file->bytes.find(kClassListSlot);
  if (slot == std::string::npos) return file;
  const std::size_t at = slot + kClassListSlot.size();
  if (file->bytes.compare(at, kClassListEnd.size(), kClassListEnd) != 0) return file;
  std::string list;
  HttpRequest ask;
  ask.method = "GET";
  ask.path = "/getgroups.jsn";
  ask.remoteAddress = request.remoteAddress;
  ask.remoteIsLoopback = request.remoteIsLoopback;
  HttpReply answer;
  try {
    if (!router_.runEndpoint("\\getgroups.jsn", ask, answer)) return file;
  } catch (...) {
    return file;  // the page still goes out, and asks for the list itself
  }
  if (answer.status == 200 && answer.text) list = EmbeddableList(*answer.text);
  // Without the list the page asks for it itself, as it does elsewhere.
  if (list.empty()) return file;
  // The remembered answer this page is filled with, if it still is the one.
  auto source = ctx_.lists ? ctx_.lists->peek("groups") : nullptr;
  if (source && EmbeddableList(*source) != list) source = nullptr;
  {
    std::lock_guard lock(pageMutex_);
    if (page_ && pageFile_ == file && pageList_ == list) {
      pageSource_ = std::move(source);
      return page_;
    }
  }
  std::string bytes = file->bytes.substr(0, at) + list + file->bytes.substr(at);
  // Dated now: a browser asking by date alone never keeps an older list.
  auto page = StaticFileCache::MakeFile(std::move(bytes), static_cast<std::int64_t>(std::time(nullptr)), true);
  std::lock_guard lock(pageMutex_);
  page_ = page;
  pageFile_ = std::move(file);
  pageList_ = std::move(list);
  pageSource_ = std::move(source);
  return page;
}

void StaticFiles::serveFile(const HttpRequest& request, const std::string& path, const std::string& ext,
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
    reply.status = 404;
    // Nothing to keep: a missing file may be there next time.
    reply.cacheControl.clear();
    reply.setText("File not found");
    return;
  }
  if (resultPage) {
    // A pupil's marks and answers: a shared classroom browser keeps none.
    reply.cacheControl = "no-store";
    std::string text;
    if (!lumora::ReadWholeFile(file.string(), text)) {
      reply.status = 404;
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
