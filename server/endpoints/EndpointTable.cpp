#include "server/endpoints/EndpointTable.h"

#include "server/store/CatalogueChanges.h"

#include "server/access/AdminAccess.h"
#include "server/endpoints/AdminEndpoints.h"
#include "server/endpoints/BrowserEndpoints.h"
#include "server/endpoints/FileEndpoints.h"
#include "server/endpoints/SqlEndpoint.h"
#include "server/http/Router.h"

namespace {

// An installation changes the catalogue: the servers sharing the store
// read their lists again.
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
      {"\\sql.jsn", HandleSqlEndpoint, Administrator},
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
  };
}

void AddEndpoint(Router& router, ServerContext& ctx, std::string path, EndpointHandler handler) {
  router.addEndpoint(std::move(path), [&ctx, handler = std::move(handler)](const HttpRequest& request,
                                                                            HttpReply& reply) {
    handler(ctx, request, reply);
  });
}

void RegisterEndpoints(Router& router, ServerContext& ctx, const std::vector<Endpoint>& table) {
  for (const Endpoint& e : table)
    AddEndpoint(router, ctx, e.path,
                e.access == EndpointAccess::Administrator ? RequireAdmin(e.handler) : e.handler);
}
