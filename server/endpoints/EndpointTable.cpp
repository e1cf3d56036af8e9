#include "server/endpoints/EndpointTable.h"

#include "server/access/AdminAccess.h"
#include "server/endpoints/AddressEndpoint.h"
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
      // The addresses printed on pupils' password slips.
      {"\\addresses.jsn", getAddresses, Administrator},
  };
}

void RegisterEndpoints(Router& router, const std::vector<Endpoint>& table) {
  for (const Endpoint& e : table)
    router.addEndpoint(e.path, e.access == EndpointAccess::Administrator ? RequireAdmin(e.handler) : e.handler);
}
