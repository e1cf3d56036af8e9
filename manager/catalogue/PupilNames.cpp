/*
 * Helpers shared by the single pupil form and the bulk dialog: the password generator, the name
 * key used to spot duplicates, a server fetch of a class's pupils, a cache lookup of the class
 * name, and the two duplicate questions.
 */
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
  // The alphabet has 32 characters, so six draws give 32^6, about 1.07 billion, possible
  // passwords.
  for (int i = 0; i < 6; ++i)
    password += alphabet[static_cast<int>(QRandomGenerator::system()->bounded(static_cast<quint32>(alphabet.size())))];
  return password;
}

// simplified trims the name and collapses inner runs of whitespace, and case folding drops case.
// So "  Ivanov   Petr " and "IVANOV PETR" get the same key.
QString pupilNameKey(const QString& name) { return name.simplified().toCaseFolded(); }

std::optional<QVector<ClassPupil>> classPupils(ServerSession& session, std::int64_t classId) {
  const protocol::ActionReply reply = session.requestCommand("users", "select", "", classId);
  if (!reply.ok()) return std::nullopt;
  const nlohmann::ordered_json rows = parseRows(reply.record.data);
  QVector<ClassPupil> pupils;
  // A negative row count makes the loop run zero times, which gives an empty list rather than
  // nothing.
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

QString duplicateBulkQuestion(const QStringList& names, const QString& className) {
  // A long list would push the buttons off the screen: the first names and
  // how many more.
  constexpr int kListed = 15;
  // With 20 names, 15 are listed and the last line reads "… и ещё 5".
  QStringList listed = names.mid(0, kListed);
  for (QString& name : listed) name = "  • " + name;
  if (names.size() > kListed) listed << QString("  … и ещё %1").arg(names.size() - kListed);
  return "Эти имена уже есть в классе" + (className.isEmpty() ? QString() : " «" + className + "»") +
         " или повторяются в списке:\n" + listed.join('\n') +
         "\n\nДобавить всех учащихся списка вместе с ними? При ответе «Нет» никто не добавляется, а список "
         "остаётся для правки.";
}

}  // namespace lumora::manager
