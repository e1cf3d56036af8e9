#pragma once
// Tests travelling between servers as test files: the test with its rules
// and mark rules, the rules naming their bases by id_file so that they find
// the same bases on the receiving server.
#include <cstdint>
#include <iosfwd>

#include "server/ServerContext.h"

// Writes the test file of test testId to stream (given empty). False when
// there is no such test.
bool writeTest(ServerContext& ctx, std::int64_t testId, std::ostream& stream);

// Installs the test file read from stream: as a new test when testId is
// negative, otherwise over test testId, whose rules and mark rules are
// replaced while its row id stays. The installed test is switched on. All in
// one transaction: a file that does not read, a rule whose base is not
// installed, a test that does not exist or any refused row leaves the
// catalogue as it was.
bool installTest(ServerContext& ctx, std::int64_t testId, std::istream& stream);
