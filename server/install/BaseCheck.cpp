/*
 * Checks each bases row against its document under basesDir and stores a status for it, then
 * optionally removes the faulty bases. checkBases has to run first, because removeBrokenBases and
 * RunBaseCheck select the faulty rows by the status column that checkBases writes (status>1).
 * btnCheckClick drives this through the window's dialogs and asks before removing anything.
 * RunBaseCheck drives it from the command line and reports through its return value: 0 sound or
 * fully repaired, 1 faults left, 2 no check.
 */
#include "server/install/BaseCheck.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include "core/QuestionBase.h"
#include "core/Text.h"
#include "records/JsonRows.h"
#include "server/install/Removal.h"
#include "server/install/BaseInstall.h"
#include "server/store/RowUtils.h"

namespace fs = std::filesystem;

namespace {

// Values written to the status column; the removal query takes status>1, so kDamaged and kMissing
// count as faulty and kReadable does not.
constexpr std::int32_t kReadable = 0;
constexpr std::int32_t kDamaged = 2;
constexpr std::int32_t kMissing = 3;

// The status of the base document of a row. An id_file that is not a
// number names no file, so its base counts as missing.
std::int32_t documentStatus(const ServerContext& ctx, const std::string& idFile) {
  std::int64_t id = 0;
  if (!lumora::ParseInt64(idFile, id)) return kMissing;
  // For example, id_file "42" leads to basesDir + "42.jsc".
  const std::string path = ctx.basesDir + std::to_string(id) + ".jsc";
  std::error_code ec;
  // The error_code overload does not throw, so an unreachable path, a folder or a missing file all
  // count as missing rather than damaged.
  if (!fs::is_regular_file(path, ec)) return kMissing;
  std::unique_ptr<TQuestionBase> base;
  // The parsed base is thrown away; only whether LoadBase succeeds decides readable versus
  // damaged.
  return LoadBase(base, path) ? kReadable : kDamaged;
}

// CheckRepairReport joins its lines with "\r\n"; the terminal gets plain newlines instead.
std::string terminalText(std::string text) { return lumora::ReplaceAll(std::move(text), "\r\n", "\n"); }

}  // namespace

int checkBases(ServerContext& ctx) {
  if (!ctx.db) return -1;
  const Rows rows = selectRows(*ctx.db, "SELECT * FROM bases ORDER BY id");
  const int count = rows.count();
  // A negative count means the query failed; it is reported like a missing store.
  if (count < 0) return -1;
  int faulty = 0;
  for (int i = 0; i < count; ++i) {
    std::int64_t row = 0;
    // A row whose id does not parse is skipped: it is neither counted nor given a status.
    if (!lumora::ParseInt64(rows.value(i, "id"), row)) continue;
    const std::int32_t status = documentStatus(ctx, rows.value(i, "id_file"));
    if (status != kReadable) ++faulty;
    // Readable rows are written too, so a base whose file is sound again goes back to status 0.
    setBaseStatus(ctx, row, status);
  }
  return faulty;
}

int removeBrokenBases(ServerContext& ctx, std::string& report) {
  if (!ctx.db) return 0;
  const Rows rows = selectRows(*ctx.db, "SELECT * FROM bases WHERE status>1 ORDER BY id");
  int removed = 0;
  for (int i = 0; i < rows.count(); ++i) {
    // A base that removeBase refuses is not counted and adds no line to the report.
    if (!removeBase(ctx, rows.value(i, "id_file"))) continue;
    ++removed;
    report += "- Информация и файлы базы удалены: " + rows.value(i, "subject") + ", " +
              rows.value(i, "theme");
  }
  return removed;
}

std::string CheckStoppedWarning() { return "Сервер остановлен, выполнение проверки не возможно"; }

std::string CheckPassedMessage() { return "Проверка прошла успешно, ошибок не обнаружено"; }

std::string CheckRepairQuestion(int faulty) {
  return "Обнаружены ошибки в информационной базе заданий, часть файлов (" + std::to_string(faulty) +
         " шт.) повреждена или недоступна. Желаете исправить?";
}

std::string CheckRepairReport(const std::string& report) {
  return "Внесены следующие изменения:\r\n" + lumora::Trim(report);
}

void btnCheckClick(ServerContext& ctx, bool started, const BaseCheckDialogs& dialogs) {
  if (!started || !ctx.db) {
    if (dialogs.warning) dialogs.warning(CheckStoppedWarning());
    return;
  }
  const int faulty = checkBases(ctx);
  if (faulty == 0) {
    if (dialogs.information) dialogs.information(CheckPassedMessage());
    return;
  }
  // A failed check, a missing confirm dialog or a "No" all end here without removing anything.
  if (faulty < 0 || !dialogs.confirm || !dialogs.confirm(CheckRepairQuestion(faulty))) return;
  std::string report;
  removeBrokenBases(ctx, report);
  if (dialogs.information) dialogs.information(CheckRepairReport(report));
}

int RunBaseCheck(ServerContext& ctx, bool repair, std::ostream& out) {
  const int faulty = checkBases(ctx);
  if (faulty < 0) {
    out << CheckStoppedWarning() << '\n';
    return 2;
  }
  if (faulty == 0) {
    out << CheckPassedMessage() << '\n';
    return 0;
  }
  // Read again after checkBases so that each faulty base can be listed together with its stored
  // status.
  const Rows rows = selectRows(*ctx.db, "SELECT * FROM bases WHERE status>1 ORDER BY id");
  for (int i = 0; i < rows.count(); ++i)
    out << rows.value(i, "id_file") << ' ' << rows.value(i, "subject") << ", "
        << rows.value(i, "theme")
        << (rows.value(i, "status") == std::to_string(kMissing) ? ": файл отсутствует"
                                                                             : ": файл поврежден")
        << '\n';
  out << "Обнаружены ошибки в информационной базе заданий, часть файлов (" << faulty
      << " шт.) повреждена или недоступна.\n";
  if (!repair) {
    out << "Для исправления: kvxServer --check-bases --repair\n";
    return 1;
  }
  std::string report;
  const int removed = removeBrokenBases(ctx, report);
  out << terminalText(CheckRepairReport(report)) << '\n';
  // For example, 3 faulty bases with 2 removed gives 1, so the caller sees that faults remain.
  return removed == faulty ? 0 : 1;
}
