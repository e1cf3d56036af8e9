#include "server/install/BaseInstall.h"

#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "core/BaseFiles.h"
#include "core/FileUtils.h"
#include "core/Text.h"
#include "records/JsonRows.h"
#include "server/sessions/BaseCache.h"
#include "server/access/FilesBeneath.h"
#include "server/store/RowUtils.h"

namespace fs = std::filesystem;

namespace {

// One installation at a time: two uploads of the same base would otherwise
// interleave their files.
std::mutex installMutex;

void logLine(ServerContext& ctx, const std::string& line) {
  if (ctx.log) ctx.log(line);
}

// A fresh folder under temporary/ that goes with this object. The container
// is unpacked there first, so that its entry names are all checked before
// anything lands in bases/.
class StagingFolder {
 public:
  explicit StagingFolder(const std::string& temporaryDir) {
    std::error_code ec;
    fs::create_directories(temporaryDir, ec);
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = fs::path(temporaryDir) / (".install-" + std::to_string(rng() % 1000000000));
      if (fs::create_directory(candidate, ec) && !ec) path_ = candidate;
    }
  }
  ~StagingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }
  std::string dir() const { return (path_ / "").string(); }

 private:
  fs::path path_;
};

// Copies into bases/ through a temporary name in the target's folder, so a
// reader never sees half a container; no link planted in bases/ is followed.
bool copyReplacing(const fs::path& from, const std::string& basesDir, const std::string& relative) {
  std::string bytes;
  return lumora::ReadWholeFile(from.string(), bytes) && beneath::WriteFile(basesDir, relative, bytes);
}

// The picture names of the base, one per line of GetImageList.
std::vector<std::string> pictureNames(const TQuestionBase& base) {
  std::vector<std::string> names;
  const std::string list = base.GetImageList();
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find("\r\n", start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 2;
  }
  return names;
}

// Copies the pictures from the unpacked container into bases/<id>/ and
// converts each for the browser. A picture that cannot be had is logged and
// skipped: the base is still usable without it.
void installPictures(ServerContext& ctx, const TQuestionBase& base, const fs::path& unpackedPictures,
                     const std::string& id) {
  std::error_code ec;
  const fs::path pictureFolder = fs::path(ctx.basesDir) / id;
  if (!beneath::MakeFolder(ctx.basesDir, id)) {
    logLine(ctx, "Не удалось создать папку рисунков " + pictureFolder.string());
    return;
  }
  const fs::path images = fs::path(ctx.htmlDir) / "images";
  for (const std::string& name : pictureNames(base)) {
    if (!lumora::IsSafeRelativeName(name)) {
      logLine(ctx, "Рисунок пропущен, недопустимое имя: " + name);
      continue;
    }
    const std::string relative = lumora::StoredNameToPath(name);
    const fs::path source = unpackedPictures / relative;
    const fs::path installed = pictureFolder / relative;
    if (!fs::is_regular_file(source, ec)) {
      logLine(ctx, "Рисунок отсутствует в базе: " + name);
      continue;
    }
    if (!copyReplacing(source, ctx.basesDir, id + "/" + relative)) {
      logLine(ctx, "Не удалось скопировать рисунок: " + name);
      continue;
    }
    if (!ctx.convertPicture) continue;
    const fs::path jpeg = images / (relative + ".jpg");
    fs::create_directories(jpeg.parent_path(), ec);
    std::string error;
    bool converted = false;
    try {
      converted = ctx.convertPicture(installed.string(), jpeg.string(), error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!converted) logLine(ctx, "Рисунок не преобразован: " + name + (error.empty() ? "" : " (" + error + ")"));
  }
}

}  // namespace

std::int64_t findBaseRow(ServerContext& ctx, std::int64_t idFile) {
  if (!ctx.db) return -1;
  const Rows rows = selectRows(*ctx.db, "SELECT id FROM bases WHERE id_file=? ORDER BY id", {std::to_string(idFile)});
  std::int64_t row = -1;
  if (rows.count() > 0 && lumora::ParseInt64(rows.value(0, "id"), row)) return row;
  return -1;
}

bool registerBase(ServerContext& ctx, const TQuestionBase& base) {
  if (!ctx.db) return false;
  const TBaseInfo& info = base.FInfo;
  const std::string idFile = std::to_string(info.id);
  // Look-up and write in one transaction, so two installs of a new base
  // cannot both insert.
  return ctx.db->Transaction([&] {
    const std::int64_t row = findBaseRow(ctx, info.id);
    std::string answer;
    const SqlParams values{idFile, info.subject, info.theme, info.author,
                           std::int64_t{base.QuestionsCount()}, std::int64_t{info.version}};
    if (row < 0)
      return ctx.db->InsertSQL(
          "INSERT INTO bases (id_file, subject, theme, author, quest_count, version) VALUES (?, ?, ?, ?, ?, ?)",
          values, answer);
    SqlParams update = values;
    update.push_back(row);
    return ctx.db->ExecSQL(
        "UPDATE bases SET id_file=?, subject=?, theme=?, author=?, quest_count=?, version=? WHERE id=?", update,
        answer);
  });
}

bool setBaseStatus(ServerContext& ctx, std::int64_t rowId, std::int32_t status) {
  if (!ctx.db) return false;
  std::string answer;
  return ctx.db->ExecSQL("UPDATE bases SET status=? WHERE id=?", {std::int64_t{status}, rowId}, answer);
}

bool installBase(ServerContext& ctx, const std::string& fileName) {
  std::unique_ptr<TQuestionBase> base;
  if (!LoadBase(base, fileName)) return false;
  const std::lock_guard lock(installMutex);

  StagingFolder staging(ctx.temporaryDir);
  std::string documentPath;
  if (!staging.ok() || !UnpackFirst(fileName, staging.dir(), documentPath) || documentPath.empty()) {
    logLine(ctx, "База не установлена, контейнер не распаковывается: " + fs::path(fileName).filename().string());
    return false;
  }

  const std::string id = std::to_string(base->FInfo.id);
  const fs::path bases(ctx.basesDir);
  std::error_code ec;
  fs::create_directories(bases, ec);
  if (!copyReplacing(fileName, ctx.basesDir, id + ".packbase")) return false;
  installPictures(ctx, *base, staging.path() / id, id);

  const std::string document = (bases / (id + ".jsc")).string();
  if (!base->saveToFile(document)) return false;
  BaseCache::installedBases().forget(document);
  return registerBase(ctx, *base);
}
