// The texts the results tools send and write, checked without a server.
#include <QTest>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/DateTime.h"
#include "manager/results/ResultQueries.h"
#include "records/DataInfo.h"

using namespace lumora;
using namespace lumora::manager;

namespace {

// The QDateTime is built in local time, the same time base DayNumberFromLocal reads below.
QDateTime at(int y, int m, int d, int hh, int mm, int ss) { return QDateTime(QDate(y, m, d), QTime(hh, mm, ss)); }

// The whole text must parse as a number. Any error or trailing character gives NaN, which cannot
// compare equal to the stored value.
double parsed(const std::string& text) {
  double value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : std::nan("");
}

}  // namespace

class ResultQueriesTest : public QObject {
  Q_OBJECT
 private slots:
  // Day numbers count days from 30.12.1899 with the time of day as a fraction: noon is .5 and
  // 18:00 is 18/24 = .75. Rows with empty text check only the shape and the round trip through
  // dateText.
  void dayNumbers_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the first day") << at(1899, 12, 30, 0, 0, 0) << "0" << "30.12.1899 00:00:00";
    QTest::newRow("midnight is a whole number") << at(2024, 1, 1, 0, 0, 0) << "45292" << "01.01.2024 00:00:00";
    QTest::newRow("noon") << at(2024, 1, 1, 12, 0, 0) << "45292.5" << "01.01.2024 12:00:00";
    QTest::newRow("18:00") << at(2024, 1, 1, 18, 0, 0) << "45292.75" << "01.01.2024 18:00:00";
    QTest::newRow("the last second of a day") << at(2024, 1, 1, 23, 59, 59) << "" << "01.01.2024 23:59:59";
    QTest::newRow("one second after midnight") << at(2026, 12, 13, 0, 0, 1) << "" << "13.12.2026 00:00:01";
  }
  void dayNumbers() {
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const std::string written = dayNumberText(when);
    if (!text.isEmpty()) QCOMPARE(QString::fromStdString(written), text);
    // Only digits and one point, which is all the server's filter reads.
    QVERIFY2(written.find_first_not_of("0123456789.") == std::string::npos, written.c_str());
    QVERIFY(std::count(written.begin(), written.end(), '.') <= 1);
    // dateText must turn the written number back into the exact second, including 23:59:59 and
    // 00:00:01.
    QCOMPARE(QString::fromStdString(dateText(written)), shown);
  }

  // A result stored at a second must fall inside a bound written for that
  // second, or a filter ending at 23:59:59 would drop a result from 23:59:59.
  void boundEqualsTheStoredSecond() {
    // The written text must parse to exactly the same double that DayNumberFromLocal computes for
    // that second, so it must carry enough digits.
    for (const QDateTime& when : {at(2026, 12, 13, 23, 59, 59), at(2026, 3, 1, 18, 0, 1), at(2025, 7, 31, 9, 15, 37)}) {
      const double stored = DayNumberFromLocal(static_cast<std::time_t>(when.toSecsSinceEpoch()));
      QCOMPARE(parsed(dayNumberText(when)), stored);
    }
  }

  // With nothing chosen there is no WHERE clause and the order is id DESC. Otherwise " WHERE 1=1"
  // comes first, then conditions for dates, test, group and user in that order, then ORDER BY
  // user_name. 01.03.2024 gives 45352 and 31.03.2024 18:00 gives 45382.75.
  void filters_data() {
    QTest::addColumn<bool>("dates");
    QTest::addColumn<qint64>("test");
    QTest::addColumn<qint64>("group");
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("filter");
    QTest::newRow("nothing chosen") << false << -1LL << -1LL << -1LL << " ORDER BY id DESC";
    QTest::newRow("dates") << true << -1LL << -1LL << -1LL
                           << " WHERE 1=1 AND created>=45352 AND created<=45382.75 ORDER BY user_name";
    QTest::newRow("dates and class") << true << -1LL << 7LL << -1LL
                                     << " WHERE 1=1 AND created>=45352 AND created<=45382.75 AND id_group=7"
                                        " ORDER BY user_name";
    QTest::newRow("test") << false << 3LL << -1LL << -1LL << " WHERE 1=1 AND id_test=3 ORDER BY user_name";
    QTest::newRow("class and pupil") << false << -1LL << 2LL << 11LL
                                     << " WHERE 1=1 AND id_group=2 AND id_user=11 ORDER BY user_name";
    QTest::newRow("everything") << true << 4LL << 2LL << 11LL
                                << " WHERE 1=1 AND created>=45352 AND created<=45382.75 AND id_test=4 AND id_group=2"
                                   " AND id_user=11 ORDER BY user_name";
  }
  void filters() {
    QFETCH(bool, dates);
    QFETCH(qint64, test);
    QFETCH(qint64, group);
    QFETCH(qint64, user);
    // In the data, -1 means not chosen. That field stays unset in the choice, and its condition is
    // left out.
    ResultFilterChoice choice;
    if (dates) {
      choice.from = at(2024, 3, 1, 0, 0, 0);
      choice.to = at(2024, 3, 31, 18, 0, 0);
    }
    if (test >= 0) choice.testId = test;
    if (group >= 0) choice.groupId = group;
    if (user >= 0) choice.userId = user;
    QTEST(QString::fromStdString(resultsFilter(choice)), "filter");
    // The window's list keeps its newest-first order under a filter.
    QString newest = QString::fromStdString(resultsFilter(choice, ResultOrder::NewestFirst));
    // NewestFirst keeps the same conditions and swaps only the ordering, so with the order removed
    // both texts must match. The "nothing chosen" case leaves nothing.
    QVERIFY(newest.endsWith(" ORDER BY id DESC"));
    QCOMPARE(newest.replace(" ORDER BY id DESC", ""),
             QString(QTest::currentDataTag()) == QString("nothing chosen")
                 ? QString()
                 : QString::fromStdString(resultsFilter(choice)).replace(" ORDER BY user_name", ""));
  }

  void summaryTexts() {
    const QDateTime from = at(2024, 3, 1, 0, 0, 0);
    const QDateTime to = at(2024, 3, 31, 18, 0, 0);
    QCOMPARE(QString::fromStdString(summarySubjectsCondition(7, from, to)),
             " WHERE id_group=7 AND created>=45352 AND created<=45382.75");
    // summaryData joins the condition, the attempt word ("best" by default) and each test id with
    // CRLF.
    QCOMPARE(QString::fromStdString(summaryData(from, to, {3, 5})),
             " WHERE created>=45352 AND created<=45382.75\r\nbest\r\n3\r\n5");
    QCOMPARE(QString::fromStdString(summaryData(from, to, {}, SummaryAttempt::Last)),
             " WHERE created>=45352 AND created<=45382.75\r\nlast");
    SummaryAttempt attempt = SummaryAttempt::Best;
    QVERIFY(parseAttemptWord("first", attempt));
    QCOMPARE(attempt, SummaryAttempt::First);
    // An unknown word returns false and leaves the earlier value in attempt.
    QVERIFY(!parseAttemptWord("worst", attempt));
    QCOMPARE(attempt, SummaryAttempt::First);
    // summaryLegend appends the attempt used, after "; ", to the numbered subject list.
    QCOMPARE(summaryLegend({"Алгебра", "Физика"}, SummaryAttempt::Last),
             QString("1 - Алгебра, 2 - Физика; учтена последняя попытка"));
  }

  void legends_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("legend");
    // Subjects are numbered from 1 in list order and joined with ", ". An empty list gives an
    // empty legend.
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("one") << QStringList{"Алгебра"} << "1 - Алгебра";
    QTest::newRow("numbered in list order") << QStringList{"Физика", "Алгебра", "Химия"}
                                            << "1 - Физика, 2 - Алгебра, 3 - Химия";
  }
  void legends() {
    QFETCH(QStringList, names);
    QTEST(subjectLegend(names), "legend");
  }

  void listLines() {
    // Values may be strings or numbers. A date that is not a day number, such as "вчера", leaves
    // the date text empty.
    const auto rows = nlohmann::ordered_json::parse(R"([
      {"test_name":"Алгебра","test_date":"45292.75","user_name":"Иванов Иван","group_name":"7А","ball":"8","maxball":"10"},
      {"test_name":"Физика","test_date":45292.5,"user_name":"Петрова Анна","group_name":"7Б","ball":3,"maxball":5},
      {"test_name":"Химия","test_date":"вчера","user_name":"Сидоров","group_name":"8А","ball":"0","maxball":"4"}])");
    const QStringList lines = resultListLines(rows);
    // Each result becomes seven lines: blank, subject, date, name with group, score, blank, and a
    // rule of 38 underscores.
    const QString rule(38, QLatin1Char('_'));
    const QStringList expected{
        "", "Предмет: Алгебра", "Дата тестирования: 01.01.2024 18:00:00", "ФИО: Иванов Иван    Группа: 7А",
        "Набрано 8 из 10", "", rule,
        "", "Предмет: Физика", "Дата тестирования: 01.01.2024 12:00:00", "ФИО: Петрова Анна    Группа: 7Б",
        "Набрано 3 из 5", "", rule,
        "", "Предмет: Химия", "Дата тестирования: ", "ФИО: Сидоров    Группа: 8А", "Набрано 0 из 4", "", rule};
    QCOMPARE(lines, expected);
    QVERIFY(resultListLines(nlohmann::ordered_json::parse("[]")).isEmpty());
    // An empty array or an object that is not an array gives no lines.
    QVERIFY(resultListLines(nlohmann::ordered_json::parse(R"({"error":"no such table"})")).isEmpty());
  }
};

QTEST_MAIN(ResultQueriesTest)
#include "result_queries_test.moc"
