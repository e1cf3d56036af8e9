#pragma once
// A consistent copy of a running server's SQLite catalogue, taken through
// SQLite's online backup while other connections go on writing: the copy is
// the database as one transaction saw it, never a mix of two moments.
#include <string>

// Copies the database file source into target (created or replaced) and
// checks the copy. False with error set when the source cannot be opened,
// stays locked past the busy time-out, or the copy fails its check.
bool CopySqliteDatabase(const std::string& source, const std::string& target, std::string& error);

// True when path is a catalogue with no classes, pupils, bases, tests,
// sessions or results: what a server makes from empty.dbs at its first
// start. False for anything else, a file that is no database included.
bool HoldsNoRecords(const std::string& path);
