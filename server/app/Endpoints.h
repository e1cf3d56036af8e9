#pragma once
class ServerApp;

// Registers every endpoint of the server and the application's hooks
// (store, schema upgrade, session expiry).
void RegisterAllEndpoints(ServerApp& app);
