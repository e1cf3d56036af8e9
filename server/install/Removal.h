#pragma once
// Removing a test with its rules, and an installed base with its rules in
// every test and its files.
#include <cstdint>
#include <string>

#include "server/ServerContext.h"

// Deletes the test's mark rules and rules, and the test itself unless
// keepTest, in one transaction. True when everything was done.
bool removeTest(ServerContext& ctx, std::int64_t testId, bool keepTest);
// Deletes the rules that draw on the base, in every test, and its row in one
// transaction; after the commit its files under bases/ (id + ".jsc",
// id + ".packbase" and the picture folder id). idFile must be the row's
// decimal id_file; other texts remove no file. True when committed.
bool removeBase(ServerContext& ctx, const std::string& idFile);
