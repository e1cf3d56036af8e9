#pragma once
// server/http: the HTTP front, transport only. HttpListener keeps every
// connection on a few I/O threads (its accept loop; HttpConnection reads
// requests, ReplyWriter writes replies) and hands requests to a worker pool;
// ParamDecoder turns query strings and form bodies into parameters; Router
// sends each request to its endpoint, or to the files handler for anything
// else; StaticFileCache and FileReply keep files in memory and send them;
// HttpTypes are the request and reply the endpoints see, so the HTTP library
// stays behind the listener; HttpUtils holds the reply helpers.
//
// Routes a request by its path. Endpoints and the files handler are
// registered once before serving starts; after that the router is only
// read, so workers share it without a lock.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/HttpTypes.h"
#include "server/http/RequestMetrics.h"

class Router {
 public:
  // An endpoint: the request's parameters are already decoded.
  using Handler = std::function<void(const HttpRequest&, HttpReply&)>;
  // Whatever is not an endpoint (a file, a page, an unknown .jsn): gets the
  // normalised path and its extension; parameters are not decoded (see
  // DecodeParams).
  using FilesHandler =
      std::function<void(HttpRequest&, const std::string& path, const std::string& ext, HttpReply&)>;
  // The same on the listener's I/O thread, for a GET or HEAD of something
  // already in memory; must not block. True when it answered (see
  // HttpListener::QuickHandler).
  using QuickFilesHandler = std::function<bool(const HttpRequest&, const std::string& path, const std::string& ext,
                                               HttpReply&, std::shared_ptr<const std::string>& body)>;

  // path is the normalised form, e.g. "\getgroups.jsn" or "\action.cmd";
  // letter case counts. Every handler registered under a path runs, in the
  // order of registration.
  void addEndpoint(std::string path, Handler handler);
  // An endpoint's answer from memory on the listener's I/O thread (a GET or
  // HEAD; parameters decoded from the query): true when it answered, as
  // HttpListener::QuickHandler. Must not block; false sends the request to
  // the endpoint on a worker.
  using QuickHandler = std::function<bool(const HttpRequest&, HttpReply&, std::shared_ptr<const std::string>& body)>;
  void addQuickEndpoint(std::string path, QuickHandler handler);
  void setFilesHandler(FilesHandler handler, QuickFilesHandler quick = {});
  // Where every answered request is counted, by its endpoint's path with
  // "/" ("/getgroups.jsn"; any other path as "file"); null: nowhere.
  void setMetrics(RequestMetrics* metrics) { metrics_ = metrics; }

  // Fills reply for request; never throws. The request's parameters are
  // decoded here once the path is known to be an endpoint: a request over
  // the decoder's limits gets 413 "ERROR - params parse error" and reaches
  // no endpoint. A path that is no endpoint goes to the files handler.
  void handle(HttpRequest& request, HttpReply& reply) const;
  // The listener's quick handler: an endpoint with a quick answer, or a
  // request that is no endpoint, asked of the quick files handler. False
  // sends it through handle on a worker.
  bool answerFromMemory(const HttpRequest& request, HttpReply& reply,
                        std::shared_ptr<const std::string>& body) const;
  // Runs the endpoints registered under path for request (as handle does);
  // false when there are none.
  bool runEndpoint(const std::string& path, const HttpRequest& request, HttpReply& reply) const;

  // Decodes the request's parameters into request.params. False, with reply
  // set to 413 "ERROR - params parse error", when they are over the
  // decoder's limits.
  static bool DecodeParams(HttpRequest& request, HttpReply& reply);

  // "/" -> "\", every ".." removed, "\" -> "\index.html", ".jsn" appended
  // when the last element has no extension. ext receives the extension,
  // lower-cased, dot included.
  static std::string NormalisePath(std::string_view documentPath, std::string* ext = nullptr);
  static bool IsEndpointExtension(std::string_view ext) { return ext == ".jsn" || ext == ".cmd"; }

  // The most body bytes a request for that document path (as the listener
  // decodes it) may send: 64 MiB for the upload endpoint, 8 MiB (over five
  // times the largest answer sheet a pupil's browser sends) for everything
  // else.
  static constexpr std::size_t kUploadBodyLimit = 64u * 1024u * 1024u;
  static constexpr std::size_t kRequestBodyLimit = 8u * 1024u * 1024u;
  static std::size_t BodyLimitFor(std::string_view documentPath);

 private:
  std::vector<std::pair<std::string, Handler>> endpoints_;
  std::vector<std::pair<std::string, QuickHandler>> quickEndpoints_;
  FilesHandler files_;
  QuickFilesHandler quickFiles_;
  RequestMetrics* metrics_ = nullptr;
};
