#pragma once
// Files and folders beneath a root folder (bases/, temporary/) reached
// without following any symbolic link: every element of the relative path
// is opened from its parent's handle as a real folder, and the file itself
// is opened, created or replaced without following a link. A link planted
// beneath the root thus never leads outside it. The root itself may be a
// link, as the operator may have put the folder on another disk.
//
// relative is a path with "/" separators whose elements are neither empty,
// "." nor ".."; anything else is refused.
#include <string>
#include <string_view>

namespace beneath {

// Reads a regular file; false for a missing file, a link or anything else.
bool ReadFile(const std::string& root, std::string_view relative, std::string& bytes);
// True when relative names a regular file, not a link to one.
bool IsFile(const std::string& root, std::string_view relative);
// Makes the last folder of relative (its parents must exist); true when it
// is a real folder afterwards.
bool MakeFolder(const std::string& root, std::string_view relative);
// Writes bytes as the file relative, making missing folders: through a fresh
// temporary name in the same folder renamed over the old file, so that a
// link standing at the name is replaced, never followed.
bool WriteFile(const std::string& root, std::string_view relative, std::string_view bytes, bool syncToDisk = false);

}  // namespace beneath
