#pragma once
// server/endpoints: what the server answers and who may ask.
//
// BrowserEndpoints holds the pupils' .jsn requests (lists, password check,
// personal test, saving and submitting answers); FileEndpoints the
// administrator program's uploads, installations and downloads of bases and
// tests; SqlEndpoint the trusted read-only query; AdminEndpoints the
// command endpoint \action.cmd. EndpointTable is the one list of every path
// with its handler and its access rule. The program and every test register
// this same table, so the rule that runs is the rule that is tested.
#include <string>
#include <string_view>
#include <vector>

#include "server/ServerContext.h"

class Router;

enum class EndpointAccess {
  Pupil,          // anyone on the network
  Administrator,  // the server's own machine or a request with the key
};

struct Endpoint {
  std::string path;  // as the router compares it: "\getgroups.jsn", letter case counts
  EndpointHandler handler;
  EndpointAccess access;
};

// Every endpoint, in the order the router consults them. Any other .jsn or
// .cmd path gets the listener's default reply; every other extension is a
// static file under html/ (StaticFiles).
std::vector<Endpoint> EndpointTable();

// Registers handler under path with router, run with ctx (which must
// outlive the router's use).
void AddEndpoint(Router& router, ServerContext& ctx, std::string path, EndpointHandler handler);

// Registers every entry of table with router, run with ctx; administrator
// entries go through the administrator check first.
void RegisterEndpoints(Router& router, ServerContext& ctx, const std::vector<Endpoint>& table = EndpointTable());

// True when the document path, as the listener decodes it, names an
// administrator entry of the endpoint table.
bool IsAdministratorEndpoint(std::string_view documentPath);

// The administrator check of a request's header and query alone, before
// its body is read (the key comes as the header or the query's "key"):
// false with refusal set to 403, or 429 while the address waits out its
// wrong keys. The listener's allowBody.
bool AdminMaySendBody(ServerContext& ctx, const HttpRequest& header, HttpReply& refusal);
