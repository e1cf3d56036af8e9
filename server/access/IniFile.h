#pragma once
// A small INI reader: "[section]" lines and "key=value" lines; ";" and "#"
// start comment lines. Keys come back as "section/key", or "key" before any
// section; names and values are trimmed; a later key replaces an earlier one.
#include <map>
#include <string>
#include <string_view>

std::map<std::string, std::string> ParseIni(std::string_view text);
// False when the file cannot be read; a missing file is not an error for
// callers that treat it as empty.
bool ReadIniFile(const std::string& path, std::map<std::string, std::string>& values);
