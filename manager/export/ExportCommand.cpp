/*
 * Runs a spreadsheet export from the command line without a window. The option names defined here
 * are registered by exportOptions, and runExport builds an Exporter that checks the options,
 * connects an AdminClient, asks the server for rows and hands them to exportTable with the
 * matching template. Every failure is thrown as a Stop carrying an exit code and a message, and
 * runExport turns it into that code and one line on err. Most command-line mistakes use code 2 and
 * are found before any connection, while server answers and file writing use code 1. connect must
 * run before request, since request dereferences the client it creates.
 */
#include "manager/export/ExportCommand.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <optional>

#include "manager/connection/ManagerConfig.h"
#include "manager/results/ResultQueries.h"
#include "manager/export/SpreadsheetExport.h"
#include "protocol/AdminClient.h"
#include "manager/connection/RowLists.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

const QString kExport = "export";
const QString kServer = "server";
const QString kKeyFile = "key-file";
const QString kFrom = "from";
const QString kTo = "to";
const QString kClass = "class";
const QString kTest = "test";
const QString kOut = "out";
const QString kAttempt = "attempt";

// A failure that ends the command with its exit code.
struct Stop {
  // Exit code that runExport returns: 2 for a wrong command line, 1 for server or file failures,
  // as thrown below.
  int code;
  QString message;
};

// Returns nullopt when the option is absent, so the caller picks a default. A present value must
// match dd.MM.yyyy exactly; anything else, an empty value included, ends the command with code 2.
std::optional<QDate> parseDay(const QCommandLineParser& parser, const QString& option) {
  if (!parser.isSet(option)) return std::nullopt;
  const QDate day = QDate::fromString(parser.value(option), "dd.MM.yyyy");
  if (!day.isValid()) throw Stop{2, "--" + option + ": ожидается дата ДД.ММ.ГГГГ, получено «" + parser.value(option) + "»"};
  return day;
}

class Exporter {
 public:
  Exporter(const QCommandLineParser& parser, const QString& programDir) : parser_(parser), programDir_(programDir) {}

  void run() {
    const QString what = parser_.value(kExport);
    if (what != "results" && what != "summary") throw Stop{2, "--export: results или summary"};
    if (!parser_.isSet(kServer)) throw Stop{2, "--server: не указан адрес сервера"};
    if (!parser_.isSet(kOut) || parser_.value(kOut).isEmpty()) throw Stop{2, "--out: не указан файл .xlsx"};
    // Whole days: from the first day's start to the last day's end.
    const std::optional<QDate> from = parseDay(parser_, kFrom);
    const std::optional<QDate> to = parseDay(parser_, kTo);
    // Absent bounds widen the range: --from falls back to the start of the code's earliest day,
    // and --to to the last second of today. Because --to ends at 23:59:59, giving the same day in
    // both options covers that whole day.
    from_ = QDateTime(from.value_or(QDate(1900, 1, 1)), QTime(0, 0));
    to_ = QDateTime(to.value_or(QDate::currentDate()), QTime(23, 59, 59));
    // Compared after the times are attached, so equal days pass and only a later --from is
    // rejected.
    if (from_ > to_) throw Stop{2, "--from позже --to"};
    // attempt_ stays Best unless --attempt is given and parses.
    if (parser_.isSet(kAttempt) && !parseAttemptWord(parser_.value(kAttempt), attempt_))
      throw Stop{2, "--attempt: best, last или first, получено «" + parser_.value(kAttempt) + "»"};
    // Connects only after all local checks, so a wrong command line fails without touching the
    // server.
    connect();
    if (what == "results")
      exportResults();
    else
      exportSummary();
  }

 private:
  void connect() {
    protocol::ServerAddress address;
    std::string why;
    const QString url = serverAddressFromConfig(parser_.value(kServer));
    if (!protocol::ParseServerAddress(url.toStdString(), address, why))
      throw Stop{2, "--server: " + QString::fromStdString(why)};
    protocol::ClientOptions options;
    if (parser_.isSet(kKeyFile)) {
      // The key is read from a file so that it never shows in a process list.
      QFile file(parser_.value(kKeyFile));
      if (!file.open(QIODevice::ReadOnly)) throw Stop{2, "--key-file: " + file.errorString()};
      // Only the first line counts, with surrounding whitespace such as its line break trimmed, so
      // a file whose first line is blank is rejected.
      options.adminKey = QString::fromUtf8(file.readLine()).trimmed().toStdString();
      if (options.adminKey.empty()) throw Stop{2, "--key-file: файл пуст"};
    }
    // The client is created only here, and request relies on it being set.
    client_.emplace(address, options);
  }

  // Sends one action and returns its rows as JSON. A failed reply, or data that rowCount does not
  // accept as a list, ends with code 1 and shows at most 200 characters of the data. When whole is
  // given, the full reply is moved into it; this is how callers get the column list for the
  // template.
  nlohmann::ordered_json request(const std::string& table, const std::string& action, const std::string& data,
                                 std::int64_t id, protocol::ActionReply* whole = nullptr) {
    protocol::ActionReply reply = client_->action(table, action, id, data);
    if (!reply.ok()) throw Stop{1, "Сервер: " + QString::fromStdString(reply.error)};
    nlohmann::ordered_json rows = parseRows(reply.record.data);
    if (rowCount(rows) < 0) throw Stop{1, "Сервер прислал не список: " + QString::fromStdString(reply.record.data).left(200)};
    if (whole) *whole = std::move(reply);
    return rows;
  }

  // Resolves --class to a group id by fetching all groups and comparing each name exactly with the
  // trimmed option. The first match wins, and no match ends with code 1. Without --class it
  // returns nullopt, which the callers treat as no class.
  std::optional<std::int64_t> classId() {
    if (!parser_.isSet(kClass)) return std::nullopt;
    const std::string name = parser_.value(kClass).trimmed().toStdString();
    const nlohmann::ordered_json groups = request("groups", "select", "", -1);
    for (int i = 0; i < rowCount(groups); ++i)
      if (rowValue(groups, i, "name") == name) return idAt(groups, i);
    throw Stop{1, "Класс «" + parser_.value(kClass) + "» не найден"};
  }

  // Writes to --out using the table's template beside the program folder. exportTable's reason is
  // appended to the common failure text and ends with code 1.
  void write(const std::string& table, const std::vector<TColumnInfo>& columns, const nlohmann::ordered_json& rows,
             const QString& legend) {
    QString error;
    if (!exportTable(templatePath(programDir_, table), parser_.value(kOut), table, columns, rows, legend,
                     QDate::currentDate(), error))
      throw Stop{1, kReportFailed + ": " + error};
  }

  void exportResults() {
    ResultFilterChoice choice;
    choice.from = from_;
    choice.to = to_;
    choice.groupId = classId();
    std::optional<std::string> testName;
    if (parser_.isSet(kTest)) {
      const std::string name = parser_.value(kTest).trimmed().toStdString();
      const nlohmann::ordered_json tests = request("tests", "select", "", -1);
      std::vector<std::int64_t> ids;
      for (int i = 0; i < rowCount(tests); ++i)
        if (rowValue(tests, i, "subject") == name) ids.push_back(idAt(tests, i));
      if (ids.empty()) throw Stop{1, "Тест «" + parser_.value(kTest) + "» не найден"};
      // Tests that share a name are told apart by the name the results keep.
      if (ids.size() == 1) choice.testId = ids.front();
      else testName = name;
    }
    protocol::ActionReply reply;
    // reply receives the whole answer so its column list reaches write.
    nlohmann::ordered_json rows = request("results", "select", resultsFilter(choice), -1, &reply);
    if (testName) {
      nlohmann::ordered_json kept = nlohmann::ordered_json::array();
      for (int i = 0; i < rowCount(rows); ++i)
        if (rowValue(rows, i, "test_name") == *testName) kept.push_back(rows[static_cast<std::size_t>(i)]);
      rows = std::move(kept);
    }
    write("results", reply.record.columns, rows, QString());
  }

  void exportSummary() {
    const std::optional<std::int64_t> group = classId();
    // The summary is made per class, so a missing --class is a command-line error (code 2), even
    // though it is found after connecting.
    if (!group) throw Stop{2, "--class: сводный отчет составляется по одному классу"};
    const nlohmann::ordered_json subjects =
        request("svodn", "getsubj", summarySubjectsCondition(*group, from_, to_), 0);
    // Every --test value counts here. With none, every subject the class has in the period is
    // exported.
    QStringList wanted = parser_.values(kTest);
    for (QString& name : wanted) name = name.trimmed();
    std::vector<std::int64_t> ids;
    QStringList names;
    // Keeps the server's order; ids and names stay aligned index by index, and names feed the
    // legend.
    for (int i = 0; i < rowCount(subjects); ++i) {
      const QString name = QString::fromStdString(rowValue(subjects, i, "name"));
      if (!wanted.isEmpty() && !wanted.contains(name)) continue;
      ids.push_back(idAt(subjects, i));
      names << name;
    }
    // A wanted test with no rows in the period is reported by name instead of being silently left
    // out.
    for (const QString& name : wanted)
      if (!names.contains(name)) throw Stop{1, "Нет результатов теста «" + name + "» за этот период"};
    if (ids.empty()) throw Stop{1, "Нет результатов класса за этот период"};
    protocol::ActionReply reply;
    // The class id travels as the action's record id, while the period, the chosen ids and the
    // attempt rule travel in the data.
    const nlohmann::ordered_json rows = request("svodn", "getdata", summaryData(from_, to_, ids, attempt_), *group, &reply);
    write("svodn", reply.record.columns, rows, summaryLegend(names, attempt_));
  }

  // Held by reference, so the parser must outlive the Exporter; runExport uses a temporary within
  // its own call.
  const QCommandLineParser& parser_;
  QString programDir_;
  QDateTime from_, to_;
  SummaryAttempt attempt_ = SummaryAttempt::Best;
  std::optional<protocol::AdminClient> client_;
};

}  // namespace

QList<QCommandLineOption> exportOptions() {
  return {
      {kExport, "Записать ведомость в .xlsx без окна: results (результаты) или summary (сводный отчет).", "results|summary"},
      {kKeyFile, "Файл с ключом администратора (первая строка).", "F"},
      {kFrom, "Для --export: с этого дня.", "dd.MM.yyyy"},
      {kTo, "Для --export: по этот день включительно.", "dd.MM.yyyy"},
      {kClass, "Для --export: класс (для summary обязателен).", "NAME"},
      {kTest, "Для --export: тест (для summary можно указать несколько раз).", "NAME"},
      {kOut, "Для --export: файл ведомости .xlsx.", "FILE.xlsx"},
      {kAttempt, "Для summary: какую из нескольких попыток учащегося учитывать: best (лучшую, по умолчанию), "
                 "last (последнюю) или first (первую).", "best|last|first"},
  };
}

bool exportRequested(const QCommandLineParser& parser) { return parser.isSet(kExport); }

int runExport(const QCommandLineParser& parser, const QString& programDir, QTextStream& err) {
  try {
    // Only Stop is caught; any other exception leaves runExport to its caller.
    Exporter(parser, programDir).run();
    return 0;
  } catch (const Stop& stop) {
    err << "kvxManager: " << stop.message << Qt::endl;
    return stop.code;
  }
}

}  // namespace lumora::manager
