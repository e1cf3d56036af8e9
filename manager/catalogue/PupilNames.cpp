#include "manager/catalogue/PupilNames.h"

#include <QRandomGenerator>
#include <algorithm>

#include "manager/connection/RowLists.h"
#include "manager/connection/ServerSession.h"
#include "records/JsonRows.h"

namespace lumora::manager {

QString generatePupilPassword() {
  static const QString alphabet = "23456789abcdefghijkmnpqrstuvwxyz";
  QString password;
  for (int i = 0; i < 6; ++i)
    password += alphabet[static_cast<int>(QRandomGenerator::system()->bounded(static_cast<quint32>(alphabet.size())))];
  return password;
}

QString pupilNameKey(const QString& name) { return name.simplified().toCaseFolded(); }

std::optional<QVector<ClassPupil>> classPupils(ServerSession& session, std::int64_t classId) {
  const protocol::ActionReply reply = session.requestCommand("users", "select", "", classId);
  if (!reply.ok()) return std::nullopt;
  const nlohmann::ordered_json rows = parseRows(reply.record.data);
  QVector<ClassPupil> pupils;
  for (int r = 0; r < std::max(0, rowCount(rows)); ++r)
    pupils.push_back({idAt(rows, r), QString::fromStdString(rowValue(rows, r, "fio"))});
  return pupils;
}

QString classNameOf(const ServerSession& session, std::int64_t classId) {
  const int row = indexOfId(session.caches.groups, classId);
  return row < 0 ? QString() : QString::fromStdString(rowValue(session.caches.groups, row, "name"));
}

QString duplicatePupilQuestion(const QString& name, const QString& className) {
  return "В классе" + (className.isEmpty() ? QString() : " «" + className + "»") + " уже есть учащийся «" + name +
         "». Сохранить ещё одного с тем же именем?\nЕсли это другой человек, лучше различить имена (например, "
         "добавить отчество или первую букву).";
}

}  // namespace lumora::manager
