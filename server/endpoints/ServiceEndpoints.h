#pragma once
// The server's own state for those who run it: /health for a load balancer
// (anyone), /metrics in the Prometheus text format and \addresses.jsn (the
// addresses pupils should type) for the administrator.
#include <string>

#include "server/ServerContext.h"

// "/health": 200 {"status":"ok","version":"..."}; 503 with "unavailable"
// while the store is not open. Nothing private.
void getHealth(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);

// "/metrics": request counts, errors and latency per endpoint, sessions
// open, pupils who started today, saves waiting for the disk, the
// database's size and the free disk space.
void getMetrics(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);

// "\addresses.jsn": {"port":8080,"addresses":["http://192.168.1.5:8080/",...]}.
void getAddresses(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
