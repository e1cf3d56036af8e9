#include "server/endpoints/EndpointTable.h"

#include <set>

#include "server/store/CatalogueChanges.h"

#include "server/access/AdminAccess.h"
#include "server/endpoints/ListMemo.h"
#include "server/endpoints/AdminEndpoints.h"
#include "server/endpoints/BrowserEndpoints.h"
#include "server/endpoints/FileEndpoints.h"
#include "server/endpoints/ServiceEndpoints.h"
#include "server/endpoints/SqlEndpoint.h"
#include "server/http/ParamDecoder.h"
#include "server/http/Router.h"

namespace {

// An installation (or any statement sent as such) changes the catalogue: the
// servers sharing the store read their lists again.
EndpointHandler ChangesCatalogue(EndpointHandler handler) {
  return [handler = std::move(handler)](ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
    handler(ctx, request, reply);
    if (ctx.db) NoteCatalogueChange(*ctx.db);
  };
}

}  // namespace

std::vector<Endpoint> EndpointTable() {
  using enum EndpointAccess;
  return {
      // The SQL endpoint and the file endpoints change or read what every
      // pupil gets: only the administrator reaches them.
      {"\\sql.jsn", ChangesCatalogue(HandleSqlEndpoint), Administrator},
      {"\\getgroups.jsn", getGroups, Pupil},
      {"\\getusers.jsn", getUsers, Pupil},
      {"\\getuserinfo.jsn", getUserInfo, Pupil},
      {"\\gettests.jsn", getTests, Pupil},
      {"\\checkauth.jsn", checkAuth, Pupil},
      {"\\gettest.jsn", getTest, Pupil},
      {"\\getresult.jsn", getResult, Pupil},
      {"\\createdir.cmd", cmdCreateDir, Administrator},
      {"\\uploadfile.cmd", cmdUploadFile, Administrator},
      {"\\installbase.cmd", ChangesCatalogue(cmdInstallBase), Administrator},
      {"\\installtest.cmd", ChangesCatalogue(cmdInstallTest), Administrator},
      {"\\getbase.cmd", cmdGetBase, Administrator},
      {"\\gettest.cmd", cmdGetTest, Administrator},
      {"\\action.cmd", cmdAction, Administrator},
      // For those who run the server: a load balancer asks /health.
      {"\\health.jsn", getHealth, Pupil},
      {"\\metrics.jsn", getMetrics, Administrator},
      {"\\addresses.jsn", getAddresses, Administrator},
  };
}

namespace {

// Any administrator request may change what the pupils' lists show; they are
// forgotten once it has run, whatever it did. The pupils' own requests never
// change them.
EndpointHandler ForgettingLists(EndpointHandler handler) {
  return [handler = std::move(handler)](ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
    struct Forget {
      ServerContext& ctx;
      ~Forget() {
        if (ctx.lists) ctx.lists->invalidate();
      }
    } forget{ctx};
    handler(ctx, request, reply);
  };
}

}  // namespace

void AddEndpoint(Router& router, ServerContext& ctx, std::string path, EndpointHandler handler) {
  router.addEndpoint(std::move(path), [&ctx, handler = std::move(handler)](const HttpRequest& request,
                                                                            HttpReply& reply) {
    handler(ctx, request, reply);
  });
}

void RegisterEndpoints(Router& router, ServerContext& ctx, const std::vector<Endpoint>& table) {
  using Remembered = bool (*)(ServerContext&, const HttpRequest&, HttpReply&, std::shared_ptr<const std::string>&);
  static const std::pair<const char*, Remembered> kRemembered[] = {
      {"\\getgroups.jsn", rememberedGroups},
      {"\\getusers.jsn", rememberedUsers},
      {"\\gettests.jsn", rememberedTests},
  };
  for (const Endpoint& e : table) {
    AddEndpoint(router, ctx, e.path,
                e.access == EndpointAccess::Administrator ? RequireAdmin(ForgettingLists(e.handler))
                                                          : e.handler);
    // The pupils' lists, once remembered, go out without a worker.
    if (e.access == EndpointAccess::Pupil)
      for (const auto& [path, remembered] : kRemembered)
        if (e.path == path)
          router.addQuickEndpoint(e.path, [&ctx, remembered](const HttpRequest& request, HttpReply& reply,
                                                              std::shared_ptr<const std::string>& body) {
            return remembered(ctx, request, reply, body);
          });
  }
}

bool IsAdministratorEndpoint(std::string_view documentPath) {
  static const std::set<std::string, std::less<>> paths = [] {
    std::set<std::string, std::less<>> out;
    for (const Endpoint& e : EndpointTable())
      if (e.access == EndpointAccess::Administrator) out.insert(e.path);
    return out;
  }();
  return paths.count(Router::NormalisePath(documentPath)) > 0;
}

bool AdminMaySendBody(ServerContext& ctx, const HttpRequest& header, HttpReply& refusal) {
  HttpRequest request = header;
  request.params.clear();
  // The query's parameters only: the body is what waits for this answer.
  if (!DecodeRequestParams("GET", {}, {}, request.query, request.params)) request.params.clear();
  bool allowed = false;
  RequireAdmin([&allowed](ServerContext&, const HttpRequest&, HttpReply&) { allowed = true; })(ctx, request, refusal);
  return allowed;
}
