#pragma once
// Switching a test on for pupils. A test goes live only when its mark
// bands give every score from 0 to its maximum exactly one mark; otherwise
// the administrator is told what is wrong and the test stays off.
#include <QStringList>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace lumora::manager {

class ServerSession;

// What stands in the way of switching on a test with these rules and mark
// rules (rows as the server lists them); empty when nothing does.
QStringList switchOnProblems(const nlohmann::ordered_json& rules, const nlohmann::ordered_json& marks);

// Checks test id and switches it on; says what is wrong when it cannot.
// True when the server switched it on.
bool switchTestOn(ServerSession& session, std::int64_t id);

}  // namespace lumora::manager
