/*
 * Turns filter and summary choices into the condition text sent to the server, and lays out result
 * lists as text lines for a file. dayNumberText turns times into day numbers for resultsFilter,
 * summarySubjectsCondition and summaryData, so all their bounds compare the same way. attemptWord
 * and parseAttemptWord map the attempt kinds to words and back.
 */
#include "manager/results/ResultQueries.h"

#include <QSaveFile>
#include <charconv>
#include <stdexcept>

#include "records/DataInfo.h"
#include "records/JsonRows.h"

namespace lumora::manager {

std::string dayNumberText(const QDateTime& local) {
  // The same sum the server uses for the times it stores (whole local
  // seconds since 1970 over 86400, plus the days up to 1970), so an end
  // bound of 23:59:59 equals a result stored at that second exactly.
  const qint64 seconds = static_cast<qint64>(QDate(1970, 1, 1).daysTo(local.date())) * 86400 +
                         local.time().msecsSinceStartOfDay() / 1000;
  // Example: 1970-01-01 12:00:00 gives 43200 seconds and day 25569.5, written as "25569.5".
  const double day = 25569.0 + static_cast<double>(seconds) / 86400.0;
  // The shortest fixed text that reads back as the same double: no exponent,
  // always a point, whatever the locale.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, day, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string resultsFilter(const ResultFilterChoice& choice, ResultOrder order) {
  const bool dates = choice.from && choice.to;
  // A date condition needs both ends; one end alone counts as none.
  if (!dates && !choice.testId && !choice.groupId && !choice.userId) return " ORDER BY id DESC";
  std::string filter = " WHERE 1=1";
  if (dates)
    filter += " AND created>=" + dayNumberText(*choice.from) + " AND created<=" + dayNumberText(*choice.to);
  if (choice.testId) filter += " AND id_test=" + std::to_string(*choice.testId);
  if (choice.groupId) filter += " AND id_group=" + std::to_string(*choice.groupId);
  if (choice.userId) filter += " AND id_user=" + std::to_string(*choice.userId);
  // Example: test 5 and pupil 7 with NewestFirst give " WHERE 1=1 AND id_test=5 AND id_user=7
  // ORDER BY id DESC"; "1=1" lets every condition start with AND.
  return filter + (order == ResultOrder::NewestFirst ? " ORDER BY id DESC" : " ORDER BY user_name");
}

std::string summarySubjectsCondition(std::int64_t groupId, const QDateTime& from, const QDateTime& to) {
  return " WHERE id_group=" + std::to_string(groupId) + " AND created>=" + dayNumberText(from) +
         " AND created<=" + dayNumberText(to);
}

QString attemptWord(SummaryAttempt attempt) {
  switch (attempt) {
    case SummaryAttempt::Last: return "last";
    case SummaryAttempt::First: return "first";
    // Best falls through to the return below, as does any value outside the three kinds.
    case SummaryAttempt::Best: break;
  }
  return "best";
}

bool parseAttemptWord(const QString& word, SummaryAttempt& attempt) {
  for (const SummaryAttempt a : {SummaryAttempt::Best, SummaryAttempt::Last, SummaryAttempt::First})
    if (word == attemptWord(a)) {
      attempt = a;
      return true;
    }
  // An unknown word leaves attempt as it was.
  return false;
}

QString attemptNote(SummaryAttempt attempt) {
  switch (attempt) {
    case SummaryAttempt::Last: return "учтена последняя попытка";
    case SummaryAttempt::First: return "учтена первая попытка";
    case SummaryAttempt::Best: break;
  }
  return "учтена лучшая попытка";
}

std::string summaryData(const QDateTime& from, const QDateTime& to, const std::vector<std::int64_t>& testIds,
                        SummaryAttempt attempt) {
  std::string data = " WHERE created>=" + dayNumberText(from) + " AND created<=" + dayNumberText(to);
  data += "\r\n" + attemptWord(attempt).toStdString();
  // Lines are joined by CRLF: the condition, the attempt word, then one test id per line, so ids 3
  // and 8 with Best end in "\r\nbest\r\n3\r\n8".
  for (const std::int64_t id : testIds) data += "\r\n" + std::to_string(id);
  return data;
}

QString subjectLegend(const QStringList& tickedNames) {
  QStringList parts;
  for (qsizetype k = 0; k < tickedNames.size(); ++k)
    parts << QString::number(k + 1) + QStringLiteral(" - ") + tickedNames[k];
  return parts.join(QStringLiteral(", "));
}

QString summaryLegend(const QStringList& tickedNames, SummaryAttempt attempt) {
  return subjectLegend(tickedNames) + "; " + attemptNote(attempt);
}

QStringList resultListLines(const nlohmann::ordered_json& rows) {
  QStringList lines;
  const int count = rowCount(rows);
  for (int i = 0; i < count; ++i) {
    const auto value = [&](std::string_view field) { return QString::fromStdString(rowValue(rows, i, field)); };
    QString date;
    try {
      date = QString::fromStdString(dateText(rowValue(rows, i, "test_date")));
    } catch (const std::exception&) {
      date.clear();  // A damaged date must not cost the administrator the whole list.
    }
    // Each result gives seven lines: an empty line, the subject, the date, the name with the
    // class, the score, another empty line and a rule of 38 underscores. No rows give no lines.
    lines << QString() << QStringLiteral("Предмет: ") + value("test_name")
          << QStringLiteral("Дата тестирования: ") + date
          << QStringLiteral("ФИО: ") + value("user_name") + QStringLiteral("    Группа: ") + value("group_name")
          << QStringLiteral("Набрано ") + value("ball") + QStringLiteral(" из ") + value("maxball") << QString()
          << QString(38, QLatin1Char('_'));
  }
  return lines;
}

bool writeResultList(const QString& path, const QStringList& lines, QString& error) {
  QByteArray bytes("\xEF\xBB\xBF");
  // Every line ends with CRLF, the last one included, and the lines follow the fixed three-byte
  // prefix.
  for (const QString& line : lines) bytes += line.toUtf8() + "\r\n";
  QSaveFile file(path);
  // A short write also counts as a failure, and QSaveFile replaces the file only on commit, so a
  // failure leaves any earlier file whole.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace lumora::manager
