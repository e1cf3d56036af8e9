/*
 * Moves question bases between their working files and a single container file, and removes
 * folders. PackBase loads the base to learn its id and picture list, builds a list of paths under
 * the base file's folder and hands it to TPackData, which writes them with a content type.
 * UnpackFirst runs TPackData::unpack and then reads the first entry's name to report where the
 * base file landed. DeleteFolder either deletes a tree outright or hands it to moveToTrash, which
 * writes a .trashinfo record before renaming the target into the trash's files folder.
 */
#include "core/BaseFiles.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/FileUtils.h"
#include "core/PackData.h"
#include "core/QuestionBase.h"
#include "core/Text.h"

namespace fs = std::filesystem;

namespace {

// The user's trash folder (freedesktop.org layout).
fs::path trashFolder() {
  // XDG_DATA_HOME wins when set and non-empty; otherwise the default under HOME is used. An empty
  // result tells moveToTrash that no trash location exists.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0')
    return fs::path(data) / "Trash";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home) / ".local" / "share" / "Trash";
  return {};
}

// Path for a ".trashinfo" file: every byte outside the unreserved set and "/"
// percent-encoded.
std::string urlEncodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      // For a space, byte 0x20: u >> 4 is 2 and u & 0x0F is 0, giving "%20". Each byte of a
      // multi-byte UTF-8 character is encoded on its own.
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

bool moveToTrash(const fs::path& target) {
  const fs::path trash = trashFolder();
  // Without a trash location nothing is moved and the caller sees failure.
  if (trash.empty()) return false;
  std::error_code ec;
  fs::create_directories(trash / "files", ec);
  if (ec) return false;
  fs::create_directories(trash / "info", ec);
  if (ec) return false;

  // The recorded Path must be absolute, and the rename below moves this same absolute path.
  const fs::path absolute = fs::absolute(target, ec);
  if (ec) return false;
  std::string base = absolute.filename().string();
  // A target given with a trailing separator has an empty filename here, so it is refused.
  if (base.empty()) return false;

  char when[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The deletion date is local time to the second, with no zone.
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info = "[Trash Info]\nPath=" + urlEncodePath(absolute.string()) +
                           "\nDeletionDate=" + when + "\n";

  // The info file is created exclusively first: it reserves the name.
  for (int n = 1; n < 10000; ++n) {
    // Candidates are base, base.2, base.3 and so on up to base.9999. A name is passed over when
    // its files entry or its info file already exists.
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path infoFile = trash / "info" / (name + ".trashinfo");
    const fs::path dest = trash / "files" / name;
    if (fs::exists(dest, ec)) continue;
    // "wx" opens only if the file does not exist yet, so two processes cannot claim the same name.
    // A failure with the file present means the name was taken; any other failure ends the
    // attempt.
    std::FILE* f = std::fopen(infoFile.c_str(), "wx");
    if (f == nullptr) {
      if (fs::exists(infoFile, ec)) continue;
      return false;
    }
    const bool written = std::fputs(info.c_str(), f) >= 0;
    const bool closed = std::fclose(f) == 0;
    if (written && closed) {
      // rename fails across file systems, so a target on another mount than the trash is not
      // moved. The reserved info file is then removed so no record points at a missing item.
      fs::rename(absolute, dest, ec);
      if (!ec) return true;
    }
    fs::remove(infoFile, ec);
    return false;
  }
  // All 9999 candidate names were taken.
  return false;
}

}  // namespace

// Returns false for empty or whitespace-only paths, missing targets and the root of a file system.
bool DeleteFolder(const std::string& path, bool toRecycleBin) {
  const std::string trimmed = lumora::Trim(path);
  if (trimmed.empty()) return false;
  std::error_code ec;
  const fs::path target(trimmed);
  // symlink_status lets a dangling link count as present. remove_all removes such a link itself
  // rather than what it points to.
  if (!fs::exists(fs::symlink_status(target, ec))) return false;
  // Never a whole file system.
  const fs::path absolute = fs::absolute(target, ec);
  // Example: "/usr/.." normalizes to "/", which equals the root path, so it is refused.
  if (ec || absolute.lexically_normal() == absolute.root_path()) return false;
  // target, not absolute, is passed on; moveToTrash makes it absolute itself.
  if (toRecycleBin) return moveToTrash(target);
  fs::remove_all(target, ec);
  // Any error reported by remove_all makes the result false, even if part of the tree is already
  // gone.
  return !ec;
}

// The whole container is extracted first; only then is the first entry's name read to fill path.
bool UnpackFirst(const std::string& fileName, const std::string& toPath, std::string& path) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec)) return false;
    std::fstream file(fileName, std::ios::in | std::ios::binary);
    if (!file) return false;
    TPackData pack;
    pack.setStream(&file);
    // unpack rewinds the stream itself, so no position needs setting before it.
    if (!pack.unpack(toPath)) return false;
    std::string name;
    // seek(1) skips the content type block that follows the count, leaving the reader at the first
    // entry's name. If that name cannot be read or fails the relative-name check, path keeps its
    // previous value and the result is still true.
    if (pack.seek(1) && pack.getString(name) && lumora::IsSafeRelativeName(name))
      path = toPath + lumora::StoredNameToPath(name);
    return true;
  } catch (...) {
    return false;
  }
}

// A sourceFile that is not a regular file, or a failed LoadBase, ends before destFile is touched.
bool PackBase(const std::string& sourceFile, const std::string& destFile) {
  try {
    std::error_code ec;
    std::unique_ptr<TQuestionBase> base;
    if (!fs::is_regular_file(sourceFile, ec) || !LoadBase(base, sourceFile)) return false;

    // The container's names are cut from paths below the base file's folder;
    // its pictures sit in <folder>/<id>/.
    fs::path folder = fs::path(sourceFile).parent_path();
    if (folder.empty()) folder = ".";
    std::string dir = folder.string();
    // Example: sourceFile "bases/quiz.dat" gives dir "bases/" and first line "bases/quiz.dat"; the
    // same dir is the root that pack strips from every name.
    if (dir.back() != fs::path::preferred_separator) dir += fs::path::preferred_separator;
    std::vector<std::string> lines{dir + fs::path(sourceFile).filename().string()};
    // Picture names are joined to "<id>\" and then converted, so id 42 and name "p.emf" give
    // "bases/42/p.emf".
    const std::string pictures = std::to_string(base->FInfo.id) + "\\";
    const std::string list = base->GetImageList();
    // The list is split on CRLF; the last piece needs no terminator, and an empty piece fails
    // IsSafeRelativeName and is dropped.
    for (std::size_t start = 0; start < list.size();) {
      std::size_t end = list.find("\r\n", start);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(start, end - start);
      // A name reaching outside the picture folder is never packed.
      if (lumora::IsSafeRelativeName(name))
        lines.push_back(dir + lumora::StoredNameToPath(pictures + name));
      // end + 2 steps over the CRLF; after the last piece it passes list.size() and ends the loop.
      start = end + 2;
    }

    TPackData pack;
    pack.addFiles(lines, dir);  // pictures that do not exist are left out
    bool ok = false;
    {
      // Opening for reading and writing with trunc creates destFile if needed and empties it.
      std::fstream out(destFile, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
      if (out) {
        pack.setStream(&out);
        // pack succeeds only if every file that addFiles accepted was written.
        ok = pack.pack("kvxbase");
        out.flush();
        if (!out) ok = false;
      }
    }
    // A failed pack leaves no partial container behind.
    if (!ok) fs::remove(destFile, ec);
    return ok;
  } catch (...) {
    std::error_code ec;
    fs::remove(destFile, ec);
    return false;
  }
}
