#pragma once
// \addresses.jsn: the addresses pupils type into their browsers, for the
// administrator program's password slips.
#include <string>
#include <vector>

#include "server/ServerContext.h"

// "http://HOST/" on port 80, else "http://HOST:PORT/"; IPv6 hosts in brackets.
std::string PupilAddressUrl(const std::string& host, int port);

// The setting "network/pupil_address" of server.ini when it is set (the
// address the school publishes, e.g. a name in its network); else one
// address per IPv4 network address of the machine except loopback; else
// the machine's name.
std::vector<std::string> PupilAddresses(const ServerContext& ctx);

// {"port":8080,"addresses":["http://192.168.1.5:8080/", …]}
void getAddresses(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
