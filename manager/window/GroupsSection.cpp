/*
 * Classes section: add and edit open the group editor and reload the list when openEditor reports
 * true. The question before a delete asks the server for the class's pupils and results and
 * reports their counts where it can.
 */
#include "manager/window/GroupsSection.h"

#include <algorithm>

#include "manager/connection/ReplyTableModel.h"
#include "manager/connection/ServerSession.h"
#include "manager/results/ResultQueries.h"
#include "manager/window/MainWindow.h"
#include "records/JsonRows.h"

namespace lumora::manager {

void GroupsSection::add() {
  if (openEditor(EditMode::Group, -1, -1)) window().refreshTable();
}

void GroupsSection::edit(std::int64_t id) {
  if (openEditor(EditMode::Group, id, -1)) window().refreshTable();
}

QString classDeleteQuestion(ServerSession& session, std::int64_t classId, const QString& className) {
  const protocol::ActionReply pupils = session.requestCommand("users", "select", "", classId);
  ResultFilterChoice choice;
  choice.groupId = classId;
  // The results count uses the results filter with only the class set, as resultsFilter builds it
  // from a choice with groupId alone.
  const protocol::ActionReply results = session.requestCommand("results", "select", resultsFilter(choice), -1);
  // A failed reply counts as -1, which picks the wording without a number; a successful one is
  // clamped at 0 or more.
  const auto count = [](const protocol::ActionReply& reply) {
    return reply.ok() ? std::max(0, rowCount(parseRows(reply.record.data))) : -1;
  };
  const int pupilCount = count(pupils), resultCount = count(results);
  QString text = "Удалить класс «" + className + "»?\n";
  // For example, 12 pupils with a failed results request give "…его учащиеся: 12, и они больше не
  // смогут войти…" and the results line without a count.
  if (pupilCount < 0) text += "Учащиеся класса (сколько их, узнать не удалось) ";
  else text += "Вместе с ним из списков уйдут его учащиеся: " + QString::number(pupilCount) + ", и они ";
  text += "больше не смогут войти в тестирование.\n";
  if (resultCount >= 0)
    text += "Результаты класса (" + QString::number(resultCount) + ") сохранятся в разделе «Результаты».";
  else
    text += "Результаты класса сохранятся в разделе «Результаты».";
  return text;
}

QString GroupsSection::deleteQuestion(int row) {
  return classDeleteQuestion(session(), model().rowId(row), QString::fromStdString(model().value(row, "name")));
}

}  // namespace lumora::manager
