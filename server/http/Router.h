#pragma once
// server/http: the HTTP front. HttpListener keeps every connection on a few
// I/O threads and hands requests to a worker pool; ParamDecoder turns query
// strings and form bodies into parameters; Router sends each request to its
// endpoint or to a static file, which StaticFileCache keeps in memory;
// HttpTypes are the request and reply the endpoints see, so the HTTP library
// stays behind the listener; HttpUtils holds the reply helpers.
//
// Routes a request to its endpoint or to a static file under the html
// folder. Endpoints are registered once before serving starts; after that
// the router is only read, so workers share it without a lock (the file
// cache locks itself).
//
// Static files that are already in memory and unchanged are answered on
// the listener's I/O thread (answerFromMemory, the listener's quick
// handler); everything else, endpoints and result pages included, runs on a
// worker.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/HttpTypes.h"
#include "server/ServerContext.h"
#include "server/http/StaticFileCache.h"

class Router {
 public:
  explicit Router(ServerContext& ctx) : ctx_(ctx) {}

  // path is the normalised form, e.g. "\getgroups.jsn" or "\action.cmd";
  // letter case counts. Every handler registered under a path runs, in the
  // order of registration.
  void addEndpoint(std::string path, EndpointHandler handler);

  // Fills reply for request; never throws. The request's parameters are
  // decoded here, once the path is known to need them (an endpoint, or a
  // report page whose key may be a parameter): a request over the
  // decoder's limits gets 413 "ERROR - params parse error" and reaches no
  // endpoint.
  void handle(HttpRequest& request, HttpReply& reply) const;
  // Answers a static file that is already in memory and unchanged, without
  // blocking: headers into reply, the bytes into body. False for anything
  // else, which then goes through handle on a worker.
  bool answerFromMemory(const HttpRequest& request, HttpReply& reply,
                        std::shared_ptr<const std::string>& body) const;

  // "/" -> "\", every ".." removed, "\" -> "\index.html", ".jsn" appended
  // when the last element has no extension. ext receives the extension,
  // lower-cased, dot included.
  static std::string NormalisePath(std::string_view documentPath, std::string* ext = nullptr);

  // The most body bytes a request for that document path (as the listener
  // decodes it) may send: 64 MiB for the upload endpoint, 8 MiB (over five
  // times the largest answer sheet a pupil's browser sends) for everything
  // else.
  static constexpr std::size_t kUploadBodyLimit = 64u * 1024u * 1024u;
  static constexpr std::size_t kRequestBodyLimit = 8u * 1024u * 1024u;
  static std::size_t BodyLimitFor(std::string_view documentPath);

 private:
  void serveFile(const HttpRequest& request, const std::string& path, const std::string& ext,
                 HttpReply& reply) const;
  static void setFileHeaders(const std::string& path, HttpReply& reply);
  static bool IsResultPage(const std::string& path, const std::string& ext);
  // The pupils' page with the class list put into its slot; file itself
  // for any other file, or when the list cannot be had.
  StaticFileCache::FilePtr withClassList(const HttpRequest& request, const std::string& path,
                                         StaticFileCache::FilePtr file) const;

  ServerContext& ctx_;
  std::vector<std::pair<std::string, EndpointHandler>> endpoints_;
  // Keyed by normalised path; changes only through its own locked calls.
  mutable StaticFileCache files_;
  // The last filled page, the file and list it was made from: most
  // requests find both unchanged and reuse its compressed form.
  mutable std::mutex pageMutex_;
  mutable StaticFileCache::FilePtr page_, pageFile_;
  mutable std::string pageList_;
};

// A result page's text as sent: image tags rewritten for the browser, UTF-8
// with byte-order mark, every line ending CR LF.
std::string ResultPageBody(std::string_view fileText);
