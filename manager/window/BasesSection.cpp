/*
 * Lists the question bases on the server. Before a delete, it asks the server which tests have
 * rules over the chosen base and names them in the question.
 */
#include "manager/window/BasesSection.h"

#include "manager/connection/ReplyTableModel.h"
#include "manager/connection/ServerSession.h"
#include "manager/window/MainWindow.h"
#include "records/JsonRows.h"

namespace lumora::manager {

QStringList BasesSection::testsUsingBase(int row) const {
  QStringList names;
  const std::int64_t baseId = model().rowId(row);
  // A row without a valid id, or a failed request, yields no names, and the plain question is
  // asked.
  if (baseId < 0) return names;
  const protocol::ActionReply reply = session().requestCommand("bases", "tests", "", baseId);
  if (!reply.ok()) return names;
  const nlohmann::ordered_json tests = parseRows(reply.record.data);
  for (int t = 0; t < rowCount(tests); ++t) names << QString::fromStdString(rowValue(tests, t, "subject"));
  return names;
}

QString BasesSection::deleteQuestion(int row) {
  const QStringList tests = testsUsingBase(row);
  if (tests.isEmpty()) return kDeleteQuestion;
  // Tests "A" and "B" give "…из тестов: «A», «B»." followed by the usual delete question.
  return "Вместе с базой будут удалены её правила из тестов: «" + tests.join("», «") + "».\n" + kDeleteQuestion;
}

}  // namespace lumora::manager
