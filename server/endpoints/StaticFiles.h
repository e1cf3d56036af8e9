#pragma once
// Everything under html/ that is not an endpoint: the pupils' page (with the
// class list filled in), the client's files, pupils' result pages and the
// administrator's reports. Registered as the router's files handler.
//
// Files that are already in memory and unchanged are answered on the
// listener's I/O thread (answerFromMemory); everything else, result pages
// included, runs on a worker.
#include <memory>
#include <mutex>
#include <string>

#include "server/ServerContext.h"
#include "server/http/HttpTypes.h"
#include "server/http/Router.h"
#include "server/http/StaticFileCache.h"

class StaticFiles {
 public:
  // Serves ctx.htmlDir; the class list for the pupils' page is asked of
  // router's "\getgroups.jsn". Both must outlive this object.
  StaticFiles(ServerContext& ctx, const Router& router) : ctx_(ctx), router_(router) {}
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  // Makes this the router's files handler.
  void attachTo(Router& router);

  // The router's files handler: path and ext as Router::NormalisePath gives
  // them. An unknown .jsn or .cmd gets the listener's default reply.
  void serve(HttpRequest& request, const std::string& path, const std::string& ext, HttpReply& reply) const;
  // A file already in memory and unchanged, without blocking: headers into
  // reply, the bytes into body. False for anything else.
  bool answerFromMemory(const HttpRequest& request, const std::string& path, const std::string& ext,
                        HttpReply& reply, std::shared_ptr<const std::string>& body) const;

 private:
  void serveFile(const HttpRequest& request, const std::string& path, const std::string& ext,
                 HttpReply& reply) const;
  static void setFileHeaders(const std::string& path, HttpReply& reply);
  // The pupils' page with the class list put into its slot; file itself
  // for any other file, or when the list cannot be had.
  StaticFileCache::FilePtr withClassList(const HttpRequest& request, const std::string& path,
                                         StaticFileCache::FilePtr file) const;

  ServerContext& ctx_;
  const Router& router_;
  // Keyed by normalised path; changes only through its own locked calls.
  mutable StaticFileCache files_;
  // The last filled page, the file and list it was made from: most
  // requests find both unchanged and reuse its compressed form.
  mutable std::mutex pageMutex_;
  mutable StaticFileCache::FilePtr page_, pageFile_;
  mutable std::string pageList_;
  // The remembered class list page_ was filled with; while the memory still
  // holds that same answer, page_ goes out on the I/O thread.
  mutable std::shared_ptr<const std::string> pageSource_;
};
