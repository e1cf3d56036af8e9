#pragma once
// The catalogue tables' handlers behind dispatchCommand: bases, tests, test
// rules, mark rules, classes and pupils. Each takes (action, data, id) and
// returns the whole reply text.
#include <cstdint>
#include <string>

#include "server/ServerContext.h"

namespace admin {

std::string handleBases(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleTests(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleTestRules(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleMarkRules(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleGroups(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleUsers(ServerContext&, const std::string&, const std::string&, std::int64_t);

}  // namespace admin
