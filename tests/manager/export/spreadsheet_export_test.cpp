// The .xlsx files the manager writes, read back with openpyxl (an
// independent reader) and converted by LibreOffice.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "manager/export/SpreadsheetExport.h"
#include "manager/export/xlsx/XlsxPackage.h"
#include "manager/export/xlsx/XlsxReferences.h"
#include "manager/export/xlsx/XlsxTemplate.h"

using namespace lumora;
using namespace lumora::manager;

namespace {

// The workbook as openpyxl reads it (see read_xlsx.py); a failed read fails
// the calling test.
QJsonObject readBook(const QString& path) {
  // The script runs under the configured interpreter with a 60 second limit. On timeout or a
  // non-zero exit, its stderr is printed so the failing test shows the reader's own message beside
  // the failed comparisons.
  QProcess python;
  python.start(LUMORA_PYTHON, {LUMORA_SOURCE_DIR "/tests/manager/read_xlsx.py", path});
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    qWarning().noquote() << python.readAllStandardError();
    return {};
  }
  // The tests below read this object as "sheets", an array of sheet objects. Each sheet has
  // "title", "cells" keyed by reference such as "B3", and fields like "protected", "merged",
  // "maxRow" and "dimension".
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QJsonObject sheetOf(const QJsonObject& book, int index) { return book["sheets"].toArray()[index].toObject(); }
// A missing reference yields an empty object, so checks on an absent cell see null or empty values
// instead of stopping the test.
QJsonObject cellOf(const QJsonObject& sheet, const char* ref) { return sheet["cells"].toObject()[ref].toObject(); }

// Templates are read from the source tree. kToday is fixed so that dated headings such as "на
// 15.03.2026" can be compared literally.
const QString kMainTemplate = LUMORA_SOURCE_DIR "/templates/main.xlsx";
const QString kSvodnTemplate = LUMORA_SOURCE_DIR "/templates/svodn.xlsx";
const QDate kToday(2026, 3, 15);

std::vector<TColumnInfo> resultColumns() {
  return {{"num", "№ п/п", 50},      {"user_name", "ФИО пользователя", 200}, {"group_name", "Группа/класс", 100},
          {"test_name", "Тест", 200}, {"result", "Оценка", 50},            {"ball", "Балл", 50},
          {"maxball", "Макс.", 50},   {"timecount", "Время", 60},          {"test_date", "Дата", 130},
          {"info", "IP адрес", 130}};
}

// Result rows as the server sends them: every member as text.
nlohmann::ordered_json resultRow(const std::string& id, const std::string& name, const std::string& ball,
                                 const std::string& date) {
  // Numbers and day numbers are strings here, as the server sends them. "num" copies "id", which
  // lets the results test show that column A gets the running row number rather than this value.
  return {{"id", id},         {"num", id},           {"user_name", name},    {"group_name", "9А"},
          {"test_name", "Алгебра"}, {"ball", ball}, {"maxball", "10"},     {"result", "4"},
          {"timecount", "12:30"}, {"id_session", "77"}, {"test_date", date}, {"info", "10.0.0.7"}};
}

// Every text of a sheet that still holds a placeholder.
QStringList placeholdersLeft(const QJsonObject& sheet) {
  // A text counts as a leftover placeholder when it contains both '<' and '>' anywhere. Each hit
  // is listed as "ref=text" so a failed comparison shows which cell kept it.
  QStringList left;
  const QJsonObject cells = sheet["cells"].toObject();
  for (auto it = cells.begin(); it != cells.end(); ++it) {
    // Values go through QVariant so numeric cells turn into text and can be scanned the same way.
    const QString text = it.value().toObject()["value"].toVariant().toString();
    if (text.contains('<') && text.contains('>')) left << it.key() + "=" + text;
  }
  return left;
}

}  // namespace

// Each private slot is one QTest case, and QTEST_MAIN runs them in declaration order.
class SpreadsheetExport : public QObject {
  Q_OBJECT
 private slots:
  void plainTableHasTypedCellsUnderBoldHeaders();
  void plainTableInMissingFolderFails();
  void referencesShiftPastTheTemplateRow();
  void resultsFillTemplateRowsAndMoveTheRest();
  void emptyListSaysSoWithoutPlaceholders();
  void summaryHasOneColumnPerTest();
  void failedExportKeepsTheExistingFile();
  void officeProgramOpensTheExport();
  void templateSavedByOfficeProgramWorks();
  void templateWithoutCellReferences();
};

// Each entry of the cases table below gives a cell reference with its expected value, type code,
// number format and bold flag. The rows feed writeTableXlsx one of each kind of value:
// formula-looking text, integer, double, date, placeholder-looking text, null, padded text,
// date-time, a control character and an overlong string.
void SpreadsheetExport::plainTableHasTypedCellsUnderBoldHeaders() {
  QTemporaryDir dir;
  const QString target = dir.filePath("table.xlsx");
  QString error;
  const std::vector<std::vector<QVariant>> rows = {
      {QString("=HYPERLINK(\"http://x\")"), 42, 2.5, QDate(2026, 3, 1)},
      {QString("<now>"), QVariant(), QString(" padded "), QDateTime(QDate(2026, 3, 1), QTime(14, 30, 0))},
      // Characters XML cannot carry, and more than a cell can hold.
      {QString("Ив") + QChar(1) + QString("ан"), QString(40000, 'x')},
  };
  // The sheet name holds ':', '[' and ']', and the title check below expects them removed:
  // "Результаты: 9[а]" becomes "Результаты 9а".
  QVERIFY2(writeTableXlsx(target, "Результаты: 9[а]", {"Имя", "Балл", "Доля", "Дата"}, rows, error),
           qPrintable(error));
  const QJsonObject sheet = sheetOf(readBook(target), 0);
  QCOMPARE(sheet["title"].toString(), QString("Результаты 9а"));
  QVERIFY(!sheet["protected"].toBool());
  struct Case {
    const char* ref;
    QVariant value;
    const char* type;
    const char* format;  // nullptr: not checked
    bool bold;
  };
  // Row 1 holds the bold headers and data starts at row 2. Formula-looking text must stay type
  // "s", not become a formula. Dates get type "d" with a date-only format, and date-times get a
  // format that includes the time.
  const Case cases[] = {
      {"A1", QString("Имя"), "s", nullptr, true},
      {"D1", QString("Дата"), "s", nullptr, true},
      {"A2", QString("=HYPERLINK(\"http://x\")"), "s", "General", false},
      {"B2", 42, "n", "General", false},
      {"C2", 2.5, "n", "General", false},
      {"D2", QString("01.03.2026 00:00:00"), "d", "dd\\.mm\\.yyyy", false},
      {"A3", QString("<now>"), "s", nullptr, false},
      {"C3", QString(" padded "), "s", nullptr, false},
      {"D3", QString("01.03.2026 14:30:00"), "d", "dd\\.mm\\.yyyy\\ hh:mm:ss", false},
  };
  for (const Case& c : cases) {
    const QJsonObject cell = cellOf(sheet, c.ref);
    QVERIFY2(!cell.isEmpty(), c.ref);
    QCOMPARE(cell["value"].toVariant().toString(), c.value.toString());
    QCOMPARE(cell["type"].toString(), QString(c.type));
    if (c.format) QCOMPARE(cell["format"].toString(), QString(c.format));
    QCOMPARE(cell["bold"].toBool(), c.bold);
  }
  // The null QVariant must produce no cell at all, not an empty one.
  QVERIFY(!sheet["cells"].toObject().contains("B3"));
  // The control character QChar(1) is dropped, so "Ив", U+0001, "ан" reads back as "Иван".
  QCOMPARE(cellOf(sheet, "A4")["value"].toString(), QString("Иван"));
  // The 40000-character string is cut to 32767 characters.
  QCOMPARE(cellOf(sheet, "B4")["value"].toString(), QString(32767, 'x'));
}

// When the parent folder is missing, writeTableXlsx must return false, fill error, and leave
// nothing at the target path.
void SpreadsheetExport::plainTableInMissingFolderFails() {
  QTemporaryDir dir;
  QString error;
  QVERIFY(!writeTableXlsx(dir.filePath("missing/table.xlsx"), "Лист", {"A"}, {{1}}, error));
  QVERIFY(!error.isEmpty());
  QVERIFY(!QFile::exists(dir.filePath("missing/table.xlsx")));
}

void SpreadsheetExport::referencesShiftPastTheTemplateRow() {
  struct Case {
    const char* text;
    RefAxis axis;
    int pivot;
    int added;
    const char* expected;
  };
  // In the row cases, with pivot 3 and 2 added, references past row 3 move down by 2 even when
  // anchored ($B$5 becomes $B$7). Row 3 itself stays, but a range ending on it grows (F3:F3
  // becomes F3:F5). Ranges wholly above it stay. LOG10 is not read as a reference, quoted text is
  // untouched, and sheet-qualified references shift only when they name the given sheet. The
  // column case applies the same rules to letters: E becomes G and F becomes H. Adding 0 changes
  // nothing.
  const Case cases[] = {
      {"A4", RefAxis::Row, 3, 2, "A6"},
      {"A3", RefAxis::Row, 3, 2, "A3"},  // the first data row stays
      {"F3:F3", RefAxis::Row, 3, 2, "F3:F5"},
      {"=AVERAGE(F3:F3)+$B$5", RefAxis::Row, 3, 2, "=AVERAGE(F3:F5)+$B$7"},
      {"SUM(A1:A10) A1:C2", RefAxis::Row, 3, 2, "SUM(A1:A12) A1:C2"},
      {"LOG10(A4)&\"A4\"", RefAxis::Row, 3, 2, "LOG10(A6)&\"A4\""},
      {"'Ведомость'!A5+Другой!A5", RefAxis::Row, 3, 1, "'Ведомость'!A6+Другой!A5"},
      {"D2:E3 A1:C1 F7", RefAxis::Column, 4, 2, "D2:G3 A1:C1 H7"},
      {"A9:J9", RefAxis::Row, 3, 0, "A9:J9"},
  };
  for (const Case& c : cases)
    QCOMPARE(QString::fromStdString(shiftReferences(c.text, c.axis, c.pivot, c.added, "Ведомость")),
             QString(c.expected));
  // A copy of the template row: its own row's references follow it, anchored ones stay.
  const std::pair<const char*, const char*> copies[] = {
      {"=F3/G3", "=F5/G5"},
      {"=F3/$G$3+F$3+$F3", "=F5/$G$3+F$3+$F5"},
      {"=SUM(A3:C3)+A1+A4", "=SUM(A5:C5)+A1+A4"},
      {"=\"F3\"&Другой!F3", "=\"F3\"&Другой!F3"},
  };
  // retargetRow moves references to row 3 onto row 5 only when the row is relative. $G$3 and F$3
  // stay, while $F3 moves. References to other rows, quoted text and other sheets stay as written.
  for (const auto& [formula, expected] : copies)
    QCOMPARE(QString::fromStdString(retargetRow(formula, 3, 5, "Ведомость")), QString(expected));
}

void SpreadsheetExport::resultsFillTemplateRowsAndMoveTheRest() {
  QTemporaryDir dir;
  const QString target = dir.filePath("Ведомость.xlsx");
  // The names test a formula-looking string, a placeholder-looking string and a leading-zero
  // number kept as text. The dates are day numbers with and without a time fraction.
  const nlohmann::ordered_json rows = {
      resultRow("31", "=HYPERLINK(\"http://evil\",\"x\")", "7", "46082.6041666667"),
      resultRow("32", "Иванов <now>", "9.5", "46083"),
      resultRow("33", "007", "3", "46084.25"),
  };
  QString error;
  // The arguments are template, target, list name, columns, rows, legend text, the date for
  // headings, and the error output.
  QVERIFY2(exportTable(kMainTemplate, target, "results", resultColumns(), rows, "", kToday, error), qPrintable(error));
  const QJsonObject book = readBook(target);
  const QJsonObject sheet = sheetOf(book, 0);
  struct Case {
    const char* ref;
    QVariant value;
    const char* type;
  };
  // Three rows fill template row 3 and two inserted rows, so everything below shifts by 2. The
  // average formula moves from F5 to F7, its range grows to F3:F5, and the sheet ends at row 9.
  // Per the expected values, day number "46082.6041666667" shows as 01.03.2026 14:30:00 and
  // "46084.25" as 03.03.2026 06:00:00. "12:30" stays text.
  const Case cases[] = {
      {"A1", QString("Ведомость результатов тестирования на 15.03.2026"), "s"},
      {"A3", 1, "n"},
      {"A5", 3, "n"},  // the row number, not the result's id
      {"B3", QString("=HYPERLINK(\"http://evil\",\"x\")"), "s"},
      {"B4", QString("Иванов <now>"), "s"},
      {"B5", QString("007"), "s"},
      {"F3", 7, "n"},
      {"F4", 9.5, "n"},
      {"H3", QString("12:30"), "s"},
      {"I3", QString("01.03.2026 14:30:00"), "d"},
      {"I5", QString("03.03.2026 06:00:00"), "d"},
      {"J3", QString("10.0.0.7"), "s"},
      // The rows below the data moved down by two.
      {"F7", QString("=ROUND(AVERAGE(F3:F5),1)"), "f"},
      {"A9", QString("Ответственный: ____________________ / ____________________ /"), "s"},
  };
  for (const Case& c : cases) {
    const QJsonObject cell = cellOf(sheet, c.ref);
    QVERIFY2(!cell.isEmpty(), c.ref);
    QCOMPARE(cell["value"].toVariant().toString(), c.value.toString());
    QCOMPARE(cell["type"].toString(), QString(c.type));
  }
  // The inserted row I4 must carry the template's date format, not just the first row.
  QVERIFY(cellOf(sheet, "I4")["format"].toString().startsWith("dd"));
  QCOMPARE(sheet["maxRow"].toInt(), 9);
  // Every data row carries the template row's styles.
  for (const char* ref : {"F3", "F4", "F5"}) QCOMPARE(cellOf(sheet, ref)["fill"].toString(), QString("FFFFF2CC"));
  for (const char* ref : {"B3", "B5", "J5"}) QVERIFY2(cellOf(sheet, ref)["border"].toBool(), ref);
  QCOMPARE(cellOf(sheet, "B4")["style"].toInt(), cellOf(sheet, "B3")["style"].toInt());
  // B6 must have no border, so the row right after the data keeps its own formatting.
  QVERIFY(!cellOf(sheet, "B6")["border"].toBool());
  // A1:K1 lies above the data and stays. The other merged range and the sheet dimension follow the
  // shifted rows down to row 9.
  QCOMPARE(sheet["merged"].toArray(), QJsonArray({"A1:K1", "A9:F9"}));
  QCOMPARE(sheet["dimension"].toString(), QString("A1:K9"));
  // The template row's formula works on each copy's own row.
  QCOMPARE(cellOf(sheet, "K3")["value"].toString(), QString("=IF(G3>0,F3/G3,\"\")"));
  QCOMPARE(cellOf(sheet, "K5")["value"].toString(), QString("=IF(G5>0,F5/G5,\"\")"));
  QCOMPARE(cellOf(sheet, "K5")["format"].toString(), QString("0%"));
  // Only the first sheet is protected, with no password and nothing selectable.
  QVERIFY(sheet["protected"].toBool());
  QCOMPARE(sheet["password"].toString(), QString());
  QVERIFY(!sheet["selectLockedAllowed"].toBool());
  QVERIFY(!sheet["selectUnlockedAllowed"].toBool());
  // The second sheet receives the generation date and the legend after "Предметы: ". With an empty
  // legend, only the prefix remains.
  const QJsonObject info = sheetOf(book, 1);
  QVERIFY(!info["protected"].toBool());
  QCOMPARE(cellOf(info, "A1")["value"].toString(), QString("Сформировано 15.03.2026"));
  QCOMPARE(cellOf(info, "A2")["value"].toString(), QString("Предметы: "));
}

// With no rows, the template row is not duplicated. A3 gets kNoDataText, the rest of row 3 is
// blank but keeps its border, and the average formula stays at F5 over F3:F3. No placeholder may
// remain anywhere.
void SpreadsheetExport::emptyListSaysSoWithoutPlaceholders() {
  QTemporaryDir dir;
  const QString target = dir.filePath("empty.xlsx");
  QString error;
  QVERIFY2(exportTable(kMainTemplate, target, "results", resultColumns(), nlohmann::ordered_json::array(), "",
                       kToday, error),
           qPrintable(error));
  const QJsonObject sheet = sheetOf(readBook(target), 0);
  QCOMPARE(cellOf(sheet, "A3")["value"].toString(), kNoDataText);
  QVERIFY(cellOf(sheet, "B3")["value"].isNull());
  QVERIFY(cellOf(sheet, "F3")["border"].toBool());
  QCOMPARE(cellOf(sheet, "F5")["value"].toString(), QString("=ROUND(AVERAGE(F3:F3),1)"));
  QCOMPARE(placeholdersLeft(sheet), QStringList());
}

void SpreadsheetExport::summaryHasOneColumnPerTest() {
  QTemporaryDir dir;
  const QString target = dir.filePath("svodn.xlsx");
  const std::vector<TColumnInfo> columns = {
      {"num", "№ п/п", 50},          {"user_name", "ФИО пользователя", 200}, {"group_name", "Группа", 100},
      {"subj1", "Предмет 1", 100},   {"subj2", "Предмет 2", 100},           {"subj3", "Предмет 3", 100},
      {"summa", "Всего", 100}};
  // The member keys decide which column a value fills. A null "subj2" must give an empty cell that
  // still has the template border, while numeric strings become numbers.
  const nlohmann::ordered_json rows = {
      {{"id", "5"}, {"num", "5"}, {"user_name", "Петров"}, {"group_name", "9А"}, {"subj1", "4"}, {"subj2", nullptr},
       {"subj3", "8.5"}, {"summa", "12.5"}},
      {{"id", "6"}, {"num", "6"}, {"user_name", "Сидоров"}, {"group_name", "9А"}, {"subj1", "2"}, {"subj2", "3"},
       {"subj3", "1"}, {"summa", "6"}},
  };
  const QString legend = "1 - Алгебра, 2 - Физика, 3 - Химия";
  QString error;
  // Here the svodn table uses the svodn template, and the legend text is passed through to the
  // "Предметы: " line.
  QVERIFY2(exportTable(kSvodnTemplate, target, "svodn", columns, rows, legend, kToday, error), qPrintable(error));
  const QJsonObject sheet = sheetOf(readBook(target), 0);
  struct Case {
    const char* ref;
    QVariant value;
  };
  // Column A is numbered 1 and 2 from row position, not from "num" ("5", "6"). The legend line
  // sits at A6 after the two data rows.
  const Case cases[] = {
      {"A1", QString("Сводный отчет на 15.03.2026")},
      {"D2", QString("Предмет 1")}, {"E2", QString("Предмет 2")}, {"F2", QString("Предмет 3")},
      {"G2", QString("Всего")},
      {"A3", 1}, {"B3", QString("Петров")}, {"D3", 4}, {"F3", 8.5}, {"G3", 12.5},
      {"A4", 2}, {"E4", 3}, {"G4", 6},
      {"A6", QString("Предметы: ") + legend},
  };
  for (const Case& c : cases) QCOMPARE(cellOf(sheet, c.ref)["value"].toVariant().toString(), c.value.toString());
  QCOMPARE(cellOf(sheet, "D3")["type"].toString(), QString("n"));
  QVERIFY(cellOf(sheet, "E3")["value"].isNull());
  QVERIFY(cellOf(sheet, "E3")["border"].toBool());
  // The test columns and the total keep their template styles.
  QCOMPARE(cellOf(sheet, "F4")["style"].toInt(), cellOf(sheet, "D3")["style"].toInt());
  QCOMPARE(cellOf(sheet, "G4")["fill"].toString(), QString("FFFFF2CC"));
  QVERIFY(cellOf(sheet, "F2")["bold"].toBool());
  QCOMPARE(sheet["merged"].toArray(), QJsonArray({"A1:G1", "A6:G6", "A8:G8"}));
  QCOMPARE(placeholdersLeft(sheet), QStringList());
  QVERIFY(sheet["protected"].toBool());
}

void SpreadsheetExport::failedExportKeepsTheExistingFile() {
  QTemporaryDir dir;
  const nlohmann::ordered_json rows = {resultRow("1", "Петров", "5", "46082")};
  QString error;
  // A missing output folder must fail with an error, and no file may be created.
  QVERIFY(!exportTable(kMainTemplate, dir.filePath("missing/out.xlsx"), "results", resultColumns(), rows, "", kToday,
                       error));
  QVERIFY(!error.isEmpty());
  QVERIFY(!QFile::exists(dir.filePath("missing/out.xlsx")));

  const QString existing = dir.filePath("out.xlsx");
  {
    QFile old(existing);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the earlier export");
  }
  struct Case {
    QString templ;
    std::string table;
  };
  QFile notZip(dir.filePath("broken.xlsx"));
  QVERIFY(notZip.open(QIODevice::WriteOnly));
  notZip.write("not a zip");
  notZip.close();
  // This workbook has only rows 1 and 2, so it lacks the row 3 the export fills from.
  const QString shortSheet = dir.filePath("short.xlsx");  // a workbook with rows 1 and 2 only
  QVERIFY(writeTableXlsx(shortSheet, "Лист", {"A"}, {{1}}, error));
  // The cases are a template without row 3, a template that does not exist, a file that is not a
  // zip, and a list name with no export.
  const Case cases[] = {
      {shortSheet, "results"},                 // no template row
      {dir.filePath("none.xlsx"), "results"},  // no template
      {notZip.fileName(), "results"},          // not a workbook
      {kMainTemplate, "pupils"},               // no export for this list
  };
  for (const Case& c : cases) {
    error.clear();
    // Each case must fail and set error, and the file already at the target must keep its exact
    // bytes.
    QVERIFY(!exportTable(c.templ, existing, c.table, resultColumns(), rows, "", kToday, error));
    QVERIFY(!error.isEmpty());
    QFile old(existing);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the earlier export"));
  }
  // The folder should hold only out.xlsx, broken.xlsx and short.xlsx. A fourth file would be
  // something the failed exports left behind.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);  // no temporary file left
}

void SpreadsheetExport::officeProgramOpensTheExport() {
  QTemporaryDir dir;
  const QString target = dir.filePath("list.xlsx");
  const nlohmann::ordered_json rows = {resultRow("1", "=1+1", "6", "46082.5"), resultRow("2", "Петров", "8", "46083")};
  QString error;
  QVERIFY2(exportTable(kMainTemplate, target, "results", resultColumns(), rows, "", kToday, error), qPrintable(error));
  const QString plain = dir.filePath("plain.xlsx");
  QVERIFY2(writeTableXlsx(plain, "Анализ", {"Вопрос", "Верно", "Дата"},
                          {{QString("№1"), 0.75, QDate(2026, 3, 2)}, {QString("№2"), 1, QDate(2026, 3, 3)}}, error),
           qPrintable(error));
  // soffice converts both workbooks to CSV in the temporary folder. The profile inside that folder
  // keeps the run apart from any user profile.
  QProcess office;
  office.setWorkingDirectory(dir.path());
  office.start("soffice", {"-env:UserInstallation=file://" + dir.filePath("profile"), "--headless", "--convert-to",
                           "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", dir.path(), target, plain});
  QVERIFY(office.waitForFinished(180000));
  QFile plainCsv(dir.filePath("plain.csv"));
  QVERIFY(plainCsv.open(QIODevice::ReadOnly));
  // The plain table must show the double as 0.75 and the date as 02.03.2026.
  QCOMPARE(QString::fromUtf8(plainCsv.readAll()).split('\n', Qt::SkipEmptyParts),
           QStringList({"Вопрос,Верно,Дата", "№1,0.75,02.03.2026", "№2,1,03.03.2026"}));
  QFile csv(dir.filePath("list.csv"));
  QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(office.readAllStandardError()));
  const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
  // lines[0] and lines[1] are the template's title and header. Rows 2 and 3 hold data, and index 5
  // holds the average row, so at least six lines are needed.
  QVERIFY(lines.size() >= 6);
  // The whole CSV is printed so a mismatch can be seen in the test log.
  qInfo().noquote() << lines.join("\n");
  // "=1+1" must come out as literal text, and day number 46082.5 as 01.03.2026 12:00:00.
  QVERIFY2(lines[2].startsWith("1,=1+1,9А,Алгебра,4,6,10,12:30,01.03.2026 12:00:00,10.0.0.7"), qPrintable(lines[2]));
  // The checks after this line expect column K to evaluate to 6/10 = 60% and 8/10 = 80%, and the
  // average row to show (6+8)/2 = 7.0.
  QVERIFY2(lines[3].startsWith("2,Петров,"), qPrintable(lines[3]));
  // Each row's percentage is computed from its own row.
  QVERIFY2(lines[2].trimmed().endsWith(",60%") && lines[3].trimmed().endsWith(",80%"), qPrintable(lines[3]));
  // The average below the data is computed over both moved rows.
  QVERIFY2(lines[5].contains(",Средний балл:,7.0"), qPrintable(lines[5]));
}

// A school edits a template in its office program and saves it: texts move
// to the shared string table and "General" gets a number format id of its own.
void SpreadsheetExport::templateSavedByOfficeProgramWorks() {
  QTemporaryDir dir;
  QProcess office;
  // The shipped main template is re-saved as xlsx into "saved/", giving a template written by the
  // office program.
  office.start("soffice", {"-env:UserInstallation=file://" + dir.filePath("profile"), "--headless", "--convert-to",
                           "xlsx", "--outdir", dir.filePath("saved"), kMainTemplate});
  QVERIFY(office.waitForFinished(180000));
  const QString resaved = dir.filePath("saved/main.xlsx");
  QVERIFY2(QFile::exists(resaved), qPrintable(office.readAllStandardError()));
  const QString target = dir.filePath("out.xlsx");
  // "<subj>" as a pupil name checks that data text matching a placeholder is left as it is, not
  // substituted.
  const nlohmann::ordered_json rows = {resultRow("1", "Петров", "6", "46082.5"), resultRow("2", "<subj>", "8", "46083")};
  QString error;
  QVERIFY2(exportTable(resaved, target, "results", resultColumns(), rows, "", kToday, error), qPrintable(error));
  const QJsonObject book = readBook(target);
  const QJsonObject sheet = sheetOf(book, 0);
  QCOMPARE(cellOf(sheet, "A1")["value"].toString(), QString("Ведомость результатов тестирования на 15.03.2026"));
  QCOMPARE(cellOf(sheet, "B3")["value"].toString(), QString("Петров"));
  QCOMPARE(cellOf(sheet, "B4")["value"].toString(), QString("<subj>"));
  QCOMPARE(cellOf(sheet, "F4")["type"].toString(), QString("n"));
  QCOMPARE(cellOf(sheet, "I3")["type"].toString(), QString("d"));
  QCOMPARE(cellOf(sheet, "I3")["value"].toString(), QString("01.03.2026 12:00:00"));
  QVERIFY(cellOf(sheet, "I4")["border"].toBool());
  // Two rows add one row, so the average moves from F5 to F6 and spans F3:F4.
  QCOMPARE(cellOf(sheet, "F6")["value"].toString(), QString("=ROUND(AVERAGE(F3:F4),1)"));
  QCOMPARE(placeholdersLeft(sheet).size(), 1);  // the pupil's own "<subj>"
  QVERIFY(sheet["protected"].toBool());
  QCOMPARE(cellOf(sheetOf(book, 1), "A1")["value"].toString(), QString("Сформировано 15.03.2026"));
}

// Cells may leave out "r": each follows the one before it.
void SpreadsheetExport::templateWithoutCellReferences() {
  QTemporaryDir dir;
  xlsx::Package package;
  QString error;
  QVERIFY(xlsx::readPackage(kMainTemplate, package, error));
  QByteArray* sheet = package.find("xl/worksheets/sheet1.xml");
  QVERIFY(sheet);
  QString xml = QString::fromUtf8(*sheet);
  const qsizetype before = xml.size();
  // The pattern needs the quote right after "3", so only row 3 cells lose their r attribute; rows
  // such as 30 or 13 keep theirs.
  xml.replace(QRegularExpression(R"(<c r="[A-Z]+3")"), "<c");  // the template row's cells
  // The shrink check proves something was removed, otherwise the test would not exercise cells
  // without references.
  QVERIFY(xml.size() < before);
  *sheet = xml.toUtf8();
  const QString bare = dir.filePath("bare.xlsx");
  QVERIFY(xlsx::savePackage(package, bare, error));
  const QString target = dir.filePath("out.xlsx");
  const nlohmann::ordered_json rows = {resultRow("1", "Петров", "6", "46082.5"), resultRow("2", "Сидоров", "8", "46083")};
  QVERIFY2(exportTable(bare, target, "results", resultColumns(), rows, "", kToday, error), qPrintable(error));
  const QJsonObject out = sheetOf(readBook(target), 0);
  QCOMPARE(cellOf(out, "B3")["value"].toString(), QString("Петров"));
  QCOMPARE(cellOf(out, "B4")["value"].toString(), QString("Сидоров"));
  QCOMPARE(cellOf(out, "F4")["value"].toInt(), 8);
  QCOMPARE(cellOf(out, "K4")["value"].toString(), QString("=IF(G4>0,F4/G4,\"\")"));
  QCOMPARE(cellOf(out, "F6")["value"].toString(), QString("=ROUND(AVERAGE(F3:F4),1)"));
  // Two data rows insert one row, so the sheet's last row is 8, one below the template's.
  QCOMPARE(out["maxRow"].toInt(), 8);
}

QTEST_MAIN(SpreadsheetExport)
#include "spreadsheet_export_test.moc"
