/*
 * Checks a test's rules and mark bands on the client before asking the server to enable it.
 * switchTestOn fetches both row sets by test id, runs switchOnProblems over them, and sends the
 * update only when no problems remain. A refusal from either check is shown as a warning, and the
 * test stays off.
 */
#include "manager/testeditor/TestSwitch.h"

#include <algorithm>

#include "core/Text.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"
#include "manager/testeditor/TestEditor.h"
#include "records/JsonRows.h"
#include "records/MarkBands.h"

namespace lumora::manager {

namespace {

const QString kNotSwitchedOn = "Тест не включён";

}  // namespace

QStringList switchOnProblems(const nlohmann::ordered_json& rules, const nlohmann::ordered_json& marks) {
  RuleTotals totals;
  std::string bad;
  // A rule value that is not a number ends the check at once with this single problem, because the
  // maximum score cannot be summed without it.
  if (!sumRules(rules, totals, bad)) return {"в правилах теста не число: «" + QString::fromStdString(bad) + "»"};
  std::vector<MarkBand> bands;
  // Rows are counted from 1 in the message; a band whose bounds fail to parse ends the check in
  // the same way.
  for (int r = 0; r < std::max(0, rowCount(marks)); ++r) {
    MarkBand band;
    if (!ParseInt64(rowValue(marks, r, "ball_from"), band.from) || !ParseInt64(rowValue(marks, r, "ball_to"), band.to))
      return {"в оценках теста не число в строке " + QString::number(r + 1)};
    band.mark = rowValue(marks, r, "result");
    bands.push_back(std::move(band));
  }
  QStringList problems;
  // Each band is checked against the maximum summed from the rules.
  for (const std::string& p : markBandProblems(std::move(bands), totals.maximum)) problems << QString::fromStdString(p);
  return problems;
}

bool switchTestOn(ServerSession& session, std::int64_t id) {
  protocol::ActionReply rules, marks;
  if (!session.sendCommand("test_rules", "select", "", id, rules) ||
      !session.sendCommand("mark_rules", "select", "", id, marks))
    return false;
  const nlohmann::ordered_json ruleRows = parseRows(rules.record.data);
  const nlohmann::ordered_json markRows = parseRows(marks.record.data);
  const QStringList problems = switchOnProblems(ruleRows, markRows);
  if (!problems.isEmpty()) {
    session.prompts().warning(kNotSwitchedOn + ":\n• " + problems.join("\n• ") +
                              "\n\nИсправьте правила или оценки в настройке теста и включите его снова.");
    return false;
  }
  protocol::ActionReply reply;
  if (!session.sendCommand("tests", "update", R"([{"enable":1}])", id, reply)) return false;
  if (reply.record.data == "OK") return true;
  // The server checks the same; a change made meanwhile elsewhere shows here.
  QString why = QString::fromStdString(reply.record.data);
  // Strips the 8-character "ERROR - " prefix, so that only the server's reason is shown.
  if (why.startsWith("ERROR - ")) why = why.mid(8);
  session.prompts().warning(kNotSwitchedOn + ". Сервер ответил: " + why);
  return false;
}

}  // namespace lumora::manager
