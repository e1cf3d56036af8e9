/*
 * Parses INI text into a flat map keyed "section/key", and reads such a file from disk; comment
 * lines, blank lines and lines without "=" are skipped.
 */
#include "server/access/IniFile.h"

#include "core/FileUtils.h"
#include "core/Text.h"

std::map<std::string, std::string> ParseIni(std::string_view text) {
  std::map<std::string, std::string> values;
  // A leading UTF-8 byte order mark would otherwise be read as part of the first key or section
  // name.
  if (lumora::StartsWith(text, lumora::kUtf8Bom)) text.remove_prefix(lumora::kUtf8Bom.size());
  std::string section;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = lumora::Trim(text.substr(pos, end - pos));
    // This steps past the newline; a final line without one ends the loop because pos then exceeds
    // the size.
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // "[]" resets the section to empty, so the keys after it are stored without a prefix.
    if (line.front() == '[' && line.back() == ']') {
      section = lumora::Trim(std::string_view(line).substr(1, line.size() - 2));
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = lumora::Trim(std::string_view(line).substr(0, eq));
    if (key.empty()) continue;
    // For example, "port = 80" under "[net]" is stored as "net/port" = "80".
    values[section.empty() ? key : section + "/" + key] = lumora::Trim(std::string_view(line).substr(eq + 1));
  }
  return values;
}

bool ReadIniFile(const std::string& path, std::map<std::string, std::string>& values) {
  std::string bytes;
  if (!lumora::ReadWholeFile(path, bytes)) return false;
  values = ParseIni(bytes);
  return true;
}
