#include "server/app/Endpoints.h"

#include "server/AdminAccess.h"
#include "server/AdminEndpoints.h"
#include "server/BrowserEndpoints.h"
#include "server/FileEndpoints.h"
#include "server/SchemaUpgrade.h"
#include "server/ServerApp.h"
#include "server/Sessions.h"
#include "server/SqlEndpoint.h"

// The endpoint table, in the order the router consults it. Paths compare
// exactly, letter case included.
//
//   \sql.jsn                                    SQL endpoint of the store
//   \getgroups.jsn \getusers.jsn \getuserinfo.jsn \gettests.jsn
//   \checkauth.jsn \gettest.jsn \getresult.jsn  browser client
//   \createdir.cmd \uploadfile.cmd \installbase.cmd \installtest.cmd
//   \getbase.cmd \gettest.cmd                   file transfer and installation
//   \action.cmd                                 administration commands
//
// Any other .jsn or .cmd path gets the listener's default reply; every other
// extension is a static file under html/.
void RegisterAllEndpoints(ServerApp& app) {
  // The SQL endpoint and the file endpoints change or read what every pupil
  // gets: only the administrator reaches them.
  app.addEndpoint("\\sql.jsn", RequireAdmin(HandleSqlEndpoint));
  for (auto& [path, handler] : BrowserEndpoints()) app.addEndpoint(path, handler);
  for (auto& [path, handler] : FileEndpoints()) app.addEndpoint(path, RequireAdmin(handler));
  for (auto& [path, handler] : AdminEndpoints()) app.addEndpoint(path, handler);

  app.setDatabaseFactory([] { return CreateSqliteDatabase(); });
  app.setSchemaUpgrade([](Database& db) { return UpgradeSchema(db); });
  app.setExpiryHook([](ServerContext& ctx) { expireSessions(ctx); });
}
