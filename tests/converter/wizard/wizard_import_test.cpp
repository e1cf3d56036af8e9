// A slow document does not freeze the wizard: the office works off the
// window's thread, the window goes on handling events, and "Отмена" ends
// the office process within a second or two.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <csignal>

#include "converter/wizard/ConverterWizard.h"
#include "tests/converter/wizard/ScriptedWizardPrompts.h"

namespace {

// A process that exists and is not a zombie.
bool Alive(const QString& pid) {
  // Signal 0 only tests whether the process exists, and a zombie still passes that test. The state
  // letter in /proc stat follows ") " after the command name, and that name may itself contain
  // parentheses, hence lastIndexOf. A line with no ')' is treated as alive.
  if (pid.isEmpty() || ::kill(pid.toInt(), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const auto close = line.lastIndexOf(')');
  return close < 0 || line.mid(close + 2, 1) != "Z";
}

TEST(WizardImport, SlowImportIsCancelledAndTheWindowStaysAlive) {
  QTemporaryDir dir;
  const QString script = dir.path() + "/office";
  const QString pidFile = dir.path() + "/pid";
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lays out a profile; on a document job it records its pid and hangs.
    f.write(QStringLiteral(
                "#!/bin/sh\n"
                "for a in \"$@\"; do case \"$a\" in -env:UserInstallation=file://*)"
                " p=\"${a#-env:UserInstallation=file://}\"; mkdir -p \"$p/user/basic/Standard\";"
                " touch \"$p/user/basic/Standard/script.xlb\";;"
                " macro:*) job=$(echo \"$a\" | sed 's/.*file:\\/\\/\\(.*\\)\")/\\1/');; esac; done\n"
                "[ -n \"$job\" ] && [ -s \"$job\" ] || exit 0\n"
                "sleep 300 & echo $! > '%1'; wait\n")
                .arg(pidFile)
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  const QString document = dir.path() + "/slow.docx";
  {
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only the zip signature is written. That is enough for a non-empty file, and nothing more is
    // read before the script hangs.
    f.write("PK\x03\x04");
  }
  lumora::test::ScriptedWizardPrompts prompts;
  lumora::converter::ConverterWizard window(prompts, QStringLiteral(LUMORA_SOURCE_DIR "/converter/wizard/langs.ini"));
  ASSERT_TRUE(window.start(QString(), QString()));
  lumora::converter::OfficeSettings settings;
  settings.program = script;
  settings.seedFolder = dir.path() + "/seed";
  // Timeouts of a minute keep the settings from ending the import, so only Cancel can end it
  // within the two seconds checked below.
  settings.startTimeoutMs = 60000;
  settings.documentTimeoutMs = 60000;
  window.setOfficeSettings(settings);
  window.show();

  // Ticks of a timer on the window's thread: they only come while its
  // event loop runs.
  int ticks = 0;
  QString pid;
  QElapsedTimer sinceCancel;
  QTimer poll;
  // Polls every 50 ms. Once the pid appears, the cancel button is clicked 300 ms later, and the
  // time from that click is measured.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ++ticks;
    if (!pid.isEmpty()) return;
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly)) return;
    pid = QString::fromLatin1(f.readAll()).trimmed();
    if (pid.isEmpty()) return;
    QTimer::singleShot(300, [&] {
      auto* cancel = window.findChild<QPushButton*>(QStringLiteral("btnCancelImport"));
      ASSERT_TRUE(cancel && cancel->isVisible());
      sinceCancel.start();
      cancel->click();
    });
  });
  poll.start(50);
  // importDocument does not return until the import ends, yet the poll timer keeps ticking, so the
  // window's events are handled while it waits.
  const bool imported = window.importDocument(document);
  // Read right after the call returns, so it measures the time from the Cancel click to the import
  // returning. It is -1 if Cancel was never clicked.
  const qint64 afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
  poll.stop();

  EXPECT_FALSE(imported);
  ASSERT_FALSE(pid.isEmpty()) << "the office never reached the document";
  EXPECT_GE(afterCancel, 0);
  EXPECT_LT(afterCancel, 2000);
  EXPECT_FALSE(Alive(pid)) << "the office process " << pid.toStdString() << " is still running";
  // More than five ticks at 50 ms means the event loop ran for at least a quarter second during
  // the import.
  EXPECT_GT(ticks, 5);
  ASSERT_FALSE(prompts.shown.isEmpty());
  EXPECT_TRUE(prompts.shown.last().contains(QStringLiteral("отменено"))) << prompts.shown.last().toStdString();
  EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("btnCancelImport"))->isVisible());
}

// The text page opens a document itself; .odt and .txt are offered.
TEST(WizardImport, TextPageOpensADocument) {
  QTemporaryDir dir;
  const QString text = dir.path() + "/tasks.txt";
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1. Столица?\nRIG_ANS: Астана\n");
  }
  lumora::test::ScriptedWizardPrompts prompts;
  // The scripted open dialog answers with the text file.
  prompts.openFiles.push_back(text);
  lumora::converter::ConverterWizard window(prompts, QStringLiteral(LUMORA_SOURCE_DIR "/converter/wizard/langs.ini"));
  ASSERT_TRUE(window.start(QString(), QString()));
  auto* open = window.findChild<QPushButton*>(QStringLiteral("btnOpenDocument"));
  ASSERT_NE(open, nullptr);
  open->click();
  ASSERT_EQ(prompts.openFilters.size(), 1);
  // The single filter the page offered must list both .odt and .txt.
  EXPECT_TRUE(prompts.openFilters[0].contains("*.odt") && prompts.openFilters[0].contains("*.txt"));
  auto* editor = window.findChild<QTextEdit*>(QStringLiteral("reFullText"));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->toPlainText().contains(QStringLiteral("RIG_ANS: Астана")));
}

}  // namespace
