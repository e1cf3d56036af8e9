#include "server/endpoints/EndpointTable.h"

#include "server/access/AdminAccess.h"
#include "server/endpoints/ListMemo.h"
#include "server/endpoints/AdminEndpoints.h"
#include "server/endpoints/BrowserEndpoints.h"
#include "server/endpoints/FileEndpoints.h"
#include "server/endpoints/SqlEndpoint.h"
#include "server/http/Router.h"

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
      {"\\installbase.cmd", cmdInstallBase, Administrator},
      {"\\installtest.cmd", cmdInstallTest, Administrator},
      {"\\getbase.cmd", cmdGetBase, Administrator},
      {"\\gettest.cmd", cmdGetTest, Administrator},
      {"\\action.cmd", cmdAction, Administrator},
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
  for (const Endpoint& e : table)
    AddEndpoint(router, ctx, e.path,
                e.access == EndpointAccess::Administrator ? RequireAdmin(ForgettingLists(e.handler))
                                                          : e.handler);
}
