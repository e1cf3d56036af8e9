#include "server/app/Backup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "server/app/TarArchive.h"
#include "server/store/DatabaseCopy.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifest = "lumora-backup.json";
constexpr int kFormat = 1;

// Folders of the installation that hold its data, relative to the root.
constexpr std::array<std::string_view, 6> kDataFolders = {"bases", "clients", "resdata",
                                                          "html/results", "html/reports", "html/images"};
// Templates are the administrator's to change, so they travel too; a new
// installation has its own, which the restored ones replace.
constexpr std::string_view kTemplates = "templates";
// Settings files of bin/; the database goes beside them.
constexpr std::array<std::string_view, 2> kSettingsFiles = {"server.ini", "port.txt"};
constexpr std::string_view kDatabase = "database.dbs";

// A file that another process is writing right now, to be renamed over its
// final name (WriteFileAtomic's temporary names): its final version is what
// counts, and a half-written copy would only confuse a restore.
bool IsWriteInProgress(const std::string& name) {
  static const std::regex temporary(R"(.*\.tmp[0-9]+_[0-9]+$)");
  return std::regex_match(name, temporary);
}

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Slash(const std::string& dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }

// Every regular file beneath folder (links are not followed), in name
// order, as paths relative to folder with "/" separators. A folder that
// disappears meanwhile just ends the walk there.
std::vector<std::string> FilesBeneath(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return names;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
    const std::string name = it->path().filename().string();
    if (IsWriteInProgress(name)) continue;
    names.push_back(it->path().lexically_relative(folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A name from an archive that may be laid out under the root: relative,
// plain components, and inside one of the places a backup writes.
bool IsRestorableName(const std::string& name, bool folder) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos || name.find(':') != std::string::npos)
    return false;
  std::string trimmed = name;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::stringstream parts(trimmed);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  if (trimmed == kManifest) return !folder;
  if (!folder && trimmed.rfind("bin/", 0) == 0) {
    const std::string file = trimmed.substr(4);
    if (file == kDatabase) return true;
    for (auto s : kSettingsFiles)
      if (file == s) return true;
    return false;
  }
  auto beneath = [&trimmed, folder](std::string_view top) {
    return trimmed.rfind(std::string(top) + "/", 0) == 0 || (folder && trimmed == top);
  };
  for (auto top : kDataFolders)
    if (beneath(top)) return true;
  return beneath(kTemplates) || (folder && (trimmed == "html" || trimmed == "bin"));
}

// What makes a root "not empty" for a restore: its own data.
bool HoldsData(const fs::path& root, std::string& what) {
  std::error_code ec;
  // The database a packaged server made at its first start holds nothing
  // yet (read with its write-ahead log, if one is left).
  const fs::path db = root / "bin" / std::string(kDatabase);
  if ((fs::exists(db, ec) || fs::exists(db.string() + "-wal", ec)) && !HoldsNoRecords(db.string())) {
    what = db.string();
    return true;
  }
  for (auto top : kDataFolders) {
    const auto files = FilesBeneath(root / std::string(top));
    if (!files.empty()) {
      what = (root / std::string(top) / files.front()).string();
      return true;
    }
  }
  return false;
}

// A restored file or folder belongs to whoever owns the folder it lands in,
// so that a restore run by root leaves files the service account can write.
void TakeOwnerOfParent(const fs::path& path) {
#ifndef _WIN32
  if (::geteuid() != 0) return;
  struct stat parent {};
  if (::stat(path.parent_path().c_str(), &parent) == 0)
    if (::lchown(path.c_str(), parent.st_uid, parent.st_gid) != 0) {
      // The file stays root's; the service reports it when it cannot write.
    }
#else
  (void)path;
#endif
}

bool CreateFoldersOwned(const fs::path& folder, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (!CreateFoldersOwned(folder.parent_path(), error)) return false;
  if (!fs::create_directory(folder, ec) && !fs::is_directory(folder)) {
    error = "Не удалось создать папку " + folder.string();
    return false;
  }
  TakeOwnerOfParent(folder);
  return true;
}

// The running server's lock file of an installation, taken for the time of
// a restore. Where the root has no lock file yet, no server runs there.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool take(const fs::path& file) {
#ifndef _WIN32
    std::error_code ec;
    if (!fs::exists(file, ec)) return true;
    fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return true;  // not ours to lock: no server of ours holds it either
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
#else
    (void)file;
    return true;
#endif
  }

 private:
  int fd_ = -1;
};

}  // namespace

bool UsesServerDatabase(const std::map<std::string, std::string>& ini) {
  for (const auto& [key, value] : ini) {
    const std::string v = lumora::Trim(value);
    if (v.rfind("postgresql://", 0) == 0 || v.rfind("postgres://", 0) == 0) return true;
    const auto slash = key.find('/');
    const std::string section = slash == std::string::npos ? "" : key.substr(0, slash);
    const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    if ((section == "store" || section == "database") && (name == "kind" || name == "type" || name == "driver") &&
        (v == "postgresql" || v == "postgres" || v == "pgsql"))
      return true;
    if ((section == "store" || section == "database" || section == "postgresql") &&
        (name == "conninfo" || name == "dsn" || name == "connection"))
      return !v.empty();
  }
  return false;
}

std::string WithoutKeyDigest(const std::string& iniText) {
  std::string out;
  std::string section;
  std::stringstream in(iniText);
  std::string line;
  bool lastHadNewline = !iniText.empty() && iniText.back() == '\n';
  bool first = true;
  while (std::getline(in, line)) {
    const std::string t = lumora::Trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') section = lumora::Trim(t.substr(1, t.size() - 2));
    bool drop = false;
    if (section == "admin") {
      const auto eq = t.find('=');
      const std::string key = eq == std::string::npos ? "" : lumora::Trim(t.substr(0, eq));
      drop = key == "key_salt" || key == "key_hash" || key == "key_iterations";
    }
    if (drop) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  if (lastHadNewline && !out.empty()) out += '\n';
  return out;
}

bool BackupInstallation(const ServerContext& ctx, const std::string& file, const BackupOptions& options,
                        std::ostream& progress, std::string& error) {
  const fs::path target = fs::absolute(file);
  const std::string part = target.string() + ".part";
  const std::string dbCopy = target.string() + ".database.part";
  struct Cleanup {
    std::vector<std::string> files;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& f : files) fs::remove(f, ec);
    }
  } cleanup{{part, dbCopy}};

  const bool serverDatabase = UsesServerDatabase(ctx.settings.ini);
  // The database first: every results row in the copy has its files, as
  // they are written before the row and copied after it.
  if (!serverDatabase) {
    progress << "База данных: " << ctx.programDir << kDatabase << std::endl;
    if (!CopySqliteDatabase(ctx.programDir + std::string(kDatabase), dbCopy, error)) return false;
  }

  TarWriter tar;
  if (!tar.open(part, error)) return false;
  const nlohmann::json manifest = {{"format", kFormat},
                                   {"created", NowText()},
                                   {"database", serverDatabase ? "postgresql" : "sqlite"},
                                   {"admin_key", options.withKey}};
  const std::int64_t now = NowSeconds();
  if (!tar.addFile(std::string(kManifest), manifest.dump(2) + "\n", now, error)) return false;
  int files = 0;
  bool vanished = false;
  if (!serverDatabase) {
    if (!tar.addFileFrom("bin/" + std::string(kDatabase), dbCopy, vanished, error)) return false;
    ++files;
  }
  for (auto name : kSettingsFiles) {
    std::string text;
    const std::string path = ctx.programDir + std::string(name);
    if (!lumora::ReadWholeFile(path, text)) continue;
    if (name == "server.ini" && !options.withKey) text = WithoutKeyDigest(text);
    if (!tar.addFile("bin/" + std::string(name), text, now, error)) return false;
    ++files;
  }
  std::vector<std::pair<std::string, std::string>> folders;  // archive name, path
  for (auto top : kDataFolders) folders.emplace_back(std::string(top), Slash(ctx.rootDir) + std::string(top));
  folders.emplace_back(std::string(kTemplates), ctx.templatesDir);
  for (const auto& [name, path] : folders) {
    if (!tar.addFolder(name, now, error)) return false;
    const auto list = FilesBeneath(path);
    for (const auto& rel : list) {
      if (!tar.addFileFrom(name + "/" + rel, Slash(path) + rel, vanished, error)) return false;
      if (!vanished) ++files;
    }
    progress << name << ": " << list.size() << std::endl;
  }
  if (!tar.close(error)) return false;
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    error = "Не удалось записать " + target.string();
    return false;
  }
  progress << "Резервная копия записана: " << target.string() << " (файлов: " << files << ")" << std::endl;
  if (serverDatabase)
    progress << "База данных хранится на сервере PostgreSQL и в архив не входит: сохраните её средствами "
                "PostgreSQL (pg_dump)."
             << std::endl;
  if (!options.withKey)
    progress << "Ключ администратора в копию не входит; после восстановления задайте его заново "
                "(--set-admin-key)."
             << std::endl;
  return true;
}

bool RestoreInstallation(const std::string& file, const std::string& rootDir, std::ostream& progress,
                         std::string& error) {
  std::error_code ec;
  const fs::path root = fs::absolute(rootDir, ec).lexically_normal();
  if (!fs::exists(file, ec)) {
    error = "Файл резервной копии не найден: " + file;
    return false;
  }
  // A server on this root would go on with the old database: it is
  // stopped first, and none can start until the restore is done.
  InstanceLock lock;
  if (!lock.take(root / "bin" / "kvxServer.lock")) {
    error = "Сервер тестирования работает с папкой " + root.string() + "; остановите его перед восстановлением";
    return false;
  }
  std::string what;
  if (HoldsData(root, what)) {
    error = "Папка установки " + root.string() + " уже содержит данные (" + what +
            "); восстановление выполняется только в пустую установку";
    return false;
  }
  if (!CreateFoldersOwned(root, error)) return false;
  const fs::path staging = root / (".restore-" + std::to_string(
#ifndef _WIN32
                                                     ::getpid()
#else
                                                     0
#endif
                                                         ));
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec)) {
    error = "Не удалось создать папку " + staging.string();
    return false;
  }
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{staging};

  bool sawManifest = false;
  std::string manifestText;
  std::unique_ptr<std::ofstream> out;
  std::string current;
  std::vector<std::string> restored;
  std::vector<std::string> folders;
  const bool ok = ReadTarArchive(
      file,
      [&](const TarEntry& entry, std::string& err) {
        if (out) {
          out->close();
          if (!*out) {
            err = "Не удалось записать " + current;
            return false;
          }
          out.reset();
        }
        if (!sawManifest && entry.name != kManifest) {
          err = "Файл " + file + " не является резервной копией сервера тестирования";
          return false;
        }
        if (!IsRestorableName(entry.name, entry.folder)) {
          err = "Недопустимое имя в архиве: " + entry.name;
          return false;
        }
        if (entry.name == kManifest) {
          sawManifest = true;
          current.clear();
          return true;
        }
        const fs::path path = staging / fs::path(entry.name);
        fs::create_directories(entry.folder ? path : path.parent_path(), ec);
        if (entry.folder) {
          folders.push_back(entry.name);
          return true;
        }
        current = path.string();
        out = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
        if (!*out) {
          err = "Не удалось записать " + current;
          return false;
        }
        restored.push_back(entry.name);
        return true;
      },
      [&](const char* data, std::size_t size, std::string& err) {
        if (!out) {  // the manifest
          manifestText.append(data, size);
          if (manifestText.size() > 65536) {
            err = "Файл " + file + " не является резервной копией сервера тестирования";
            return false;
          }
          return true;
        }
        if (!out->write(data, static_cast<std::streamsize>(size))) {
          err = "Не удалось записать " + current;
          return false;
        }
        return true;
      },
      error);
  if (out) {
    out->close();
    if (ok && !*out) error = "Не удалось записать " + current;
    out.reset();
  }
  if (!ok || !error.empty()) return false;
  const auto manifest = nlohmann::json::parse(manifestText, nullptr, false);
  if (!sawManifest || !manifest.is_object() || manifest.value("format", 0) != kFormat) {
    error = "Файл " + file + " не является резервной копией сервера тестирования этой версии";
    return false;
  }

  // Whole and checked: now into place.
  for (const auto& name : folders)
    if (!CreateFoldersOwned(root / fs::path(name), error)) return false;
  for (const auto& name : restored) {
    fs::path target = root / fs::path(name);
    if (!CreateFoldersOwned(target.parent_path(), error)) return false;
    const std::string leaf = target.filename().string();
    const bool setting = name.rfind("bin/", 0) == 0 && leaf != kDatabase;
    // A link to the settings in /etc counts as there, even where it dangles.
    if (setting && fs::exists(fs::symlink_status(target, ec))) {
      target += ".restored";
      progress << "Настройки " << (root / fs::path(name)).string() << " оставлены; из копии: " << target.string()
               << std::endl;
    }
    if (leaf == kDatabase) {
      // The empty database's log must not be replayed into the restored one.
      for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(target.string() + suffix, ec);
    }
    fs::rename(staging / fs::path(name), target, ec);
    if (ec) {
      error = "Не удалось переместить " + name + " в " + target.string();
      return false;
    }
    TakeOwnerOfParent(target);
  }
  progress << "Восстановлено файлов: " << restored.size() << " в " << root.string() << std::endl;
  if (manifest.value("database", std::string()) == "postgresql")
    progress << "База данных в копию не входила: восстановите её на сервере PostgreSQL (pg_restore)." << std::endl;
  return true;
}
