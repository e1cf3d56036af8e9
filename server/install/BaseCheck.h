#pragma once
// The check of installed bases ("Проверка"): every bases row is compared
// with its document under bases/, and the repair removes the bases whose
// document is damaged or gone, with their rules in every test.
#include <functional>
#include <iosfwd>
#include <string>

#include "server/ServerContext.h"

// Sets each row's status (0 readable, 2 damaged, 3 missing) and gives the
// number of faulty bases; -1 when there is no store.
int checkBases(ServerContext& ctx);

// Removes every base whose status is above 1 (removeBase) and appends one
// "- Информация и файлы базы удалены: subject, theme" per base to report.
// Gives the number removed.
int removeBrokenBases(ServerContext& ctx, std::string& report);

// The dialog texts of the check.
std::string CheckStoppedWarning();
std::string CheckPassedMessage();
std::string CheckRepairQuestion(int faulty);
std::string CheckRepairReport(const std::string& report);

// What the window shows the operator; each call blocks until answered.
struct BaseCheckDialogs {
  std::function<void(const std::string&)> warning;
  std::function<void(const std::string&)> information;
  std::function<bool(const std::string&)> confirm;  // true for Yes
};

// The tray menu's "Проверка": started is whether the server is running.
void btnCheckClick(ServerContext& ctx, bool started, const BaseCheckDialogs& dialogs);

// kvxServer --check-bases [--repair]: prints the check's findings to out and,
// with repair, removes the faulty bases and prints what changed. Gives 0 when
// every base is sound or all faults were repaired, 1 when faults remain, 2
// when the check could not run (no store).
int RunBaseCheck(ServerContext& ctx, bool repair, std::ostream& out);
