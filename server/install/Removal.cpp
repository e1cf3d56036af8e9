// Removing a test with its rules, and an installed base with its rules in
// every test and its files.
#include <filesystem>
#include <system_error>

#include "core/Text.h"
#include "server/install/Removal.h"
#include "server/sessions/BaseCache.h"
#include "server/store/Database.h"

namespace fs = std::filesystem;

namespace {

bool execOk(ServerContext& ctx, const std::string& sql, const SqlParams& params) {
  std::string answer;
  return ctx.db->ExecSQL(sql, params, answer);
}

// A base's id_file is its 64-bit id in decimal; only such a text may name
// files under bases/.
bool isBaseFileId(std::string_view idFile) {
  if (idFile.starts_with('-')) idFile.remove_prefix(1);
  if (idFile.empty() || idFile.size() > 20) return false;
  for (char c : idFile)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool removeTest(ServerContext& ctx, std::int64_t testId, bool keepTest) {
  if (!ctx.db) return false;
  // All or nothing: a reader never sees a test whose rules are half gone.
  return ctx.db->Transaction([&] {
    return execOk(ctx, "DELETE FROM mark_rules WHERE mark_rules.id_test=?", {testId}) &&
           execOk(ctx, "DELETE FROM test_rules WHERE test_rules.id_test=?", {testId}) &&
           (keepTest || execOk(ctx, "DELETE FROM tests WHERE tests.id=?", {testId}));
  });
}

bool removeBase(ServerContext& ctx, const std::string& idFile) {
  if (!ctx.db) return false;
  const std::string id = lumora::Trim(idFile);
  const bool committed = ctx.db->Transaction([&] {
    return execOk(ctx,
                  "DELETE FROM test_rules WHERE id_base IN (SELECT bases.id FROM bases WHERE bases.id_file=?)",
                  {id}) &&
           execOk(ctx, "DELETE FROM bases WHERE bases.id_file=?", {id});
  });
  if (!committed) return false;
  // The files go only once no row points at them any more.
  if (isBaseFileId(id)) {
    const std::string stem = ctx.basesDir + id;
    BaseCache::installedBases().forget(stem + ".jsc");
    std::error_code ec;
    fs::remove(stem + ".jsc", ec);
    fs::remove(stem + ".packbase", ec);
    fs::remove_all(stem, ec);
  }
  return true;
}
