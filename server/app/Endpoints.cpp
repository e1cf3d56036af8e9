#include "server/app/Endpoints.h"

#include "server/ServerApp.h"

// The endpoint table, in the order the router consults it. Paths compare
// exactly, letter case included.
//
//   \sql.jsn                                   SQL endpoint of the store
//   \getgroups.jsn \getusers.jsn \getuserinfo.jsn \gettests.jsn
//   \checkauth.jsn \gettest.jsn \getresult.jsn  browser client
//   \createdir.cmd \uploadfile.cmd \installbase.cmd \installtest.cmd
//   \getbase.cmd \gettest.cmd                  file transfer and installation
//   \action.cmd                                administration commands
//
// Hooks: setDatabaseFactory (CreateSqliteDatabase), setSchemaUpgrade,
// setExpiryHook (session expiry).
//
// Each module adds its registration here as it joins the program.
void RegisterAllEndpoints(ServerApp& app) { (void)app; }
