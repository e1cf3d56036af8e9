// The .xlsx files the manager writes, read back with openpyxl (an
// independent reader) and converted by LibreOffice.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "manager/SpreadsheetExport.h"

using namespace lumora;
using namespace lumora::manager;

namespace {

// The workbook as openpyxl reads it (see read_xlsx.py); a failed read fails
// the calling test.
QJsonObject readBook(const QString& path) {
  // The interpreter and source paths come from build-time macros, and the read may take up to 60
  // s. On a timeout or a non-zero exit, the script's standard error is logged and an empty object
  // returned, so every later lookup yields empty values.
  QProcess python;
  python.start(LUMORA_PYTHON, {LUMORA_SOURCE_DIR "/tests/manager/read_xlsx.py", path});
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    qWarning().noquote() << python.readAllStandardError();
    return {};
  }
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// A missing sheet index or cell reference gives an empty object. That is why the cell loop checks
// for emptiness first, naming the reference.
QJsonObject sheetOf(const QJsonObject& book, int index) { return book["sheets"].toArray()[index].toObject(); }
QJsonObject cellOf(const QJsonObject& sheet, const char* ref) { return sheet["cells"].toObject()[ref].toObject(); }

}  // namespace

class SpreadsheetExport : public QObject {
  Q_OBJECT
 private slots:
  void plainTableHasTypedCellsUnderBoldHeaders();
  void plainTableInMissingFolderFails();
};

void SpreadsheetExport::plainTableHasTypedCellsUnderBoldHeaders() {
  QTemporaryDir dir;
  const QString target = dir.filePath("table.xlsx");
  QString error;
  const std::vector<std::vector<QVariant>> rows = {
      {QString("=HYPERLINK(\"http://x\")"), 42, 2.5, QDate(2026, 3, 1)},
      {QString("<now>"), QVariant(), QString(" padded "), QDateTime(QDate(2026, 3, 1), QTime(14, 30, 0))},
  };
  // The title loses its colon and brackets: "Результаты: 9[а]" becomes "Результаты 9а".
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
  // The empty QVariant at B3 writes no cell at all, not an empty one.
  QVERIFY(!sheet["cells"].toObject().contains("B3"));
}

void SpreadsheetExport::plainTableInMissingFolderFails() {
  QTemporaryDir dir;
  QString error;
  // Writing into a folder that does not exist returns false, sets an error text and leaves no file
  // behind.
  QVERIFY(!writeTableXlsx(dir.filePath("missing/table.xlsx"), "Лист", {"A"}, {{1}}, error));
  QVERIFY(!error.isEmpty());
  QVERIFY(!QFile::exists(dir.filePath("missing/table.xlsx")));
}

QTEST_MAIN(SpreadsheetExport)
#include "spreadsheet_export_test.moc"
