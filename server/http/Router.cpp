/*
 * Maps a normalised document path to its registered handlers, to the files handler, or to a quick
 * answer from memory, and counts each answered request. handle runs on a worker: it refuses
 * methods other than GET, POST and HEAD, decodes parameters only for a known endpoint and catches
 * whatever a handler throws. answerFromMemory runs first on the I/O thread and returns false
 * whenever the request must go through handle instead.
 */
#include "server/http/Router.h"

#include <chrono>

#include "core/Text.h"
#include "server/http/ParamDecoder.h"
#include "server/http/ReplyTexts.h"

void Router::addEndpoint(std::string path, Handler handler) {
  endpoints_.emplace_back(std::move(path), std::move(handler));
}

void Router::addQuickEndpoint(std::string path, QuickHandler handler) {
  quickEndpoints_.emplace_back(std::move(path), std::move(handler));
}

void Router::setFilesHandler(FilesHandler handler, QuickFilesHandler quick) {
  files_ = std::move(handler);
  quickFiles_ = std::move(quick);
}

bool Router::DecodeParams(HttpRequest& request, HttpReply& reply) {
  if (DecodeRequestParams(request.method, request.contentType, request.body, request.query, request.params))
    return true;
  // 413 tells the client its parameters were refused as too large; the caller runs no endpoint
  // after a false return.
  reply.status = 413;
  reply.setText(std::string(kParamsParseError), "text/plain; charset=utf-8");
  return false;
}

// Traced: "/" becomes "\index.html" with ".html"; "/getgroups" has no dot and becomes
// "\getgroups.jsn"; "/Img/Logo.PNG" keeps its case in the path but yields ".png".
std::string Router::NormalisePath(std::string_view documentPath, std::string* ext) {
  std::string path(documentPath);
  for (char& c : path)
    if (c == '/') c = '\\';
  path = lumora::ReplaceAll(std::move(path), "..", "");
  if (path == "\\") path = "\\index.html";
  std::size_t lastSep = path.rfind('\\');
  std::size_t dot = path.rfind('.');
  std::string extension;
  // A dot before the last separator belongs to a directory name, so "/v1.2/list" also gets ".jsn"
  // appended.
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
  // The comparison is on the normalised, case-kept path: "/uploadfile.cmd" gets the upload limit,
  // while "/UploadFile.cmd" and "/uploadfile" do not.
  return NormalisePath(documentPath) == "\\uploadfile.cmd" ? kUploadBodyLimit : kRequestBodyLimit;
}

namespace {

// An endpoint's path as its counters are labelled: "\\getgroups.jsn" ->
// "/getgroups.jsn".
std::string MetricsLabel(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

bool Router::runEndpoint(const std::string& path, const HttpRequest& request, HttpReply& reply) const {
  bool found = false;
  // Every handler under the path runs, in registration order, not just the first match.
  for (const auto& [endpoint, handler] : endpoints_) {
    if (endpoint != path) continue;
    found = true;
    handler(request, reply);
  }
  return found;
}

void Router::handle(HttpRequest& request, HttpReply& reply) const {
  const auto started = std::chrono::steady_clock::now();
  std::string label = "file";
  bool failed = false;
  try {
    // Every endpoint reads or changes through GET and POST; anything else
    // (PUT, DELETE, ...) reaches none of them.
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") {
      reply.status = 405;
      reply.headers.emplace_back("Allow", "GET, POST, HEAD");
      reply.setText("ERROR - method not allowed", "text/plain; charset=utf-8");
    } else {
      std::string ext;
      std::string path = NormalisePath(request.path, &ext);
      bool known = false;
      // A path counts as an endpoint only with a .jsn or .cmd extension and a registration; an
      // unregistered .jsn goes to the files handler.
      if (IsEndpointExtension(ext))
        for (const auto& [endpoint, handler] : endpoints_)
          if (endpoint == path) known = true;
      if (known) {
        // Only registered paths become labels, so a client cannot make the
        // counters grow without end.
        label = MetricsLabel(path);
        if (DecodeParams(request, reply)) runEndpoint(path, request, reply);
      } else if (files_) {
        files_(request, path, ext, reply);
      }
    }
  } catch (...) {
    failed = true;
    reply.setText(std::string(kHandlingError));
  }
  // A refused method and any file request are counted under "file"; a 413 or 405 counts as an
  // error.
  if (metrics_) metrics_->record(label, failed || reply.status >= 400, std::chrono::steady_clock::now() - started);
}

bool Router::answerFromMemory(const HttpRequest& request, HttpReply& reply,
                              std::shared_ptr<const std::string>& body) const {
  const auto started = std::chrono::steady_clock::now();
  std::string ext;
  const std::string path = NormalisePath(request.path, &ext);
  if (IsEndpointExtension(ext)) {
    for (const auto& [endpoint, quick] : quickEndpoints_) {
      if (endpoint != path) continue;
      // The request is const here while decoding writes its params, so a copy is decoded; the
      // refusal reply is discarded on failure.
      HttpRequest decoded = request;
      HttpReply refusal;
      // Parameters over the decoder's limits get their answer on a worker.
      if (!DecodeParams(decoded, refusal) || !quick(decoded, reply, body)) return false;
      if (metrics_) metrics_->record(MetricsLabel(path), false, std::chrono::steady_clock::now() - started);
      return true;
    }
    return false;  // every other endpoint runs on a worker
  }
  if (!quickFiles_ || !quickFiles_(request, path, ext, reply, body)) return false;
  if (metrics_) metrics_->record("file", false, std::chrono::steady_clock::now() - started);
  return true;
}
