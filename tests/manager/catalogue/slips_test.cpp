// Password slips of pupils added in bulk, read back from the PDF's text.
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/manager/ManagerTestServer.h"
#include "tests/manager/ManagerUnderTest.h"
#include "manager/catalogue/BulkPupilsDialog.h"
#include "manager/window/MainWindow.h"
#include "manager/catalogue/PupilSlips.h"
#include "manager/catalogue/RecordEditor.h"
#include "manager/connection/RowLists.h"
#include "records/JsonRows.h"

using namespace lumora;
using namespace lumora::manager;
using lumora::test::ManagerTestServer;
using Manager = lumora::test::ManagerUnderTest;

namespace {

// The text of each page of a PDF, whitespace folded to single spaces.
QStringList pdfPages(const QString& pdf) {
  QProcess run;
  run.start("pdftotext", {"-enc", "UTF-8", pdf, "-"});
  if (!run.waitForFinished(60000) || run.exitCode() != 0) return {};
  QStringList pages = QString::fromUtf8(run.readAllStandardOutput()).split('\f');
  if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
  for (QString& page : pages) page = page.simplified();
  return pages;
}

int pageOf(const QStringList& pages, const QString& text) {
  for (int i = 0; i < pages.size(); ++i)
    if (pages[i].contains(text)) return i;
  return -1;
}

std::int64_t addClass(ServerSession& session, const QString& name) {
  RecordEditor editor(session, EditMode::Group, -1, -1);
  if (!editor.prepare()) return -1;
  editor.form<GroupForm>().edtGroupName->setText(name);
  if (!editor.save()) return -1;
  session.refreshList("groups");
  for (int i = 0; i < rowCount(session.caches.groups); ++i)
    if (rowValue(session.caches.groups, i, "name") == name.toStdString()) return idAt(session.caches.groups, i);
  return -1;
}

}  // namespace

class Slips : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;

 private slots:
  void initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable("pdftotext").isEmpty(), "pdftotext (poppler-utils) is not installed");
    server = std::make_unique<ManagerTestServer>();
    server->start();
  }
  void cleanupTestCase() { server.reset(); }

  // Sixty pupils run over several pages: every password stays on the page
  // of its pupil's name, whatever the length of the name.
  void everyPasswordOnThePageOfItsName() {
    Manager m(server->url());
    const std::int64_t classId = addClass(m.session, "Выпуск 11А");
    QVERIFY(classId >= 0);
    BulkPupilsDialog& dialog = *m.window->bulkDialog();
    dialog.reset(classId);
    QStringList names;
    for (int i = 1; i <= 60; ++i) {
      // Every seventh name is long enough to wrap onto a second line.
      // The number, written with three digits, is found in no other name.
      const QString number = QString("%1").arg(i, 3, 10, QChar('0'));
      names << (i % 7 == 0 ? "Константинопольская-Задунайская Анастасия-Виктория №" + number
                           : "Иванов Иван №" + number);
    }
    dialog.memList->setPlainText(names.join('\n'));
    dialog.chkPassword->setChecked(true);
    QCOMPARE(dialog.addPupils(), 60);

    QTemporaryDir out;
    const QString pdf = out.filePath("slips.pdf");
    QVERIFY(dialog.printSlips(pdf));
    const QStringList pages = pdfPages(pdf);
    const int perPage = slipsPerPage();
    QCOMPARE(pages.size(), (60 + perPage - 1) / perPage);
    for (int row = 0; row < 60; ++row) {
      const QString name = dialog.tblPupils->item(row, BulkPupilsDialog::ColName)->text();
      const QString password = dialog.tblPupils->item(row, BulkPupilsDialog::ColPassword)->text();
      // The number ends the name, on its second line when the name wraps.
      const int namePage = pageOf(pages, name.section(' ', -1));
      QVERIFY2(namePage >= 0, qPrintable(name));
      QCOMPARE(pageOf(pages, "Пароль: " + password), namePage);
      QCOMPARE(namePage, row / perPage);
    }
    QCOMPARE(pages[0].count("Класс: Выпуск 11А"), perPage);

    // The first page as a picture, a screen's height tall, to look at.
    QDir().mkpath(LUMORA_BINARY_DIR "/artifacts");
    for (const int height : {768, 1080}) {
      QProcess render;
      render.start("pdftoppm", {"-png", "-f", "1", "-l", "1", "-scale-to", QString::number(height), "-singlefile", pdf,
                                QString(LUMORA_BINARY_DIR "/artifacts/slips_page1_%1").arg(height)});
      QVERIFY(render.waitForFinished(60000) && render.exitCode() == 0);
    }
  }

  // The slips carry the address the server offers pupils, never this
  // program's own loopback connection; with several, the one chosen.
  void slipsCarryTheAddressTheServerOffers() {
    const protocol::HttpResponse offered = server->admin().http().get("addresses.jsn");
    QCOMPARE(offered.status, 200);
    const QStringList addresses = pupilAddressesFrom(offered.body);
    QVERIFY2(!addresses.isEmpty(), offered.body.c_str());

    Manager m(server->url());
    const std::int64_t classId = addClass(m.session, "Адрес 5Б");
    BulkPupilsDialog& dialog = *m.window->bulkDialog();
    dialog.reset(classId);
    dialog.memList->setPlainText("Адресов Андрей");
    dialog.chkPassword->setChecked(true);
    QCOMPARE(dialog.addPupils(), 1);
    QStringList choices;
    dialog.addressChooser = [&choices](const QStringList& list) {
      choices = list;
      return list.back();
    };
    QTemporaryDir out;
    QVERIFY(dialog.printSlips(out.filePath("one.pdf")));
    const QString page = pdfPages(out.filePath("one.pdf")).value(0);
    QVERIFY2(page.contains("Адрес: " + addresses.back()), qPrintable(page));
    QVERIFY(!page.contains(server->url()) || addresses.contains(server->url()));
    QCOMPARE(choices, addresses.size() > 1 ? addresses : QStringList{});
  }

  void addressesAreReadFromTheServersAnswer_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("two") << R"({"port":8080,"addresses":["http://192.168.1.5:8080/","http://10.0.0.7:8080/"]})"
                         << QStringList{"http://192.168.1.5:8080/", "http://10.0.0.7:8080/"};
    QTest::newRow("repeats and non-web entries")
        << R"({"addresses":["http://a/"," http://a/ ","file:///etc/passwd",5,"https://b/"]})"
        << QStringList{"http://a/", "https://b/"};
    QTest::newRow("none") << R"({"port":80,"addresses":[]})" << QStringList{};
    QTest::newRow("not json") << "<html>404</html>" << QStringList{};
    QTest::newRow("no list") << R"({"addresses":"http://a/"})" << QStringList{};
  }
  void addressesAreReadFromTheServersAnswer() {
    QFETCH(QString, reply);
    QTEST(pupilAddressesFrom(reply.toStdString()), "addresses");
  }

  // A file that cannot be written is named and leaves the slips unprinted.
  void unwritableFileIsReported() {
    QString error;
    const QString target = "/nonexistent-folder/slips.pdf";
    QVERIFY(!writeSlipsPdf(target, {{"Иванов Иван", "9А", "abc234"}}, "http://192.168.1.5:8080/", error));
    QVERIFY2(error.contains(target), qPrintable(error));
    QVERIFY(!QFile::exists(target));
  }
};

QTEST_MAIN(Slips)
#include "slips_test.moc"
