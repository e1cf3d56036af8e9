#pragma once
// Whole-file reads and crash-safe writes.
#include <string>
#include <string_view>

namespace lumora {

bool ReadWholeFile(const std::string& path, std::string& bytes);
// Writes to a temporary file in the same folder, optionally flushes it to
// disk, then renames it over path, so a crash never leaves half a file.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, bool syncToDisk = false);

// "\" in a stored name becomes the platform separator.
std::string StoredNameToPath(std::string_view name);
// A stored relative name that stays inside its folder: not empty, no "..",
// not absolute, no drive letter.
bool IsSafeRelativeName(std::string_view name);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace lumora
