#pragma once
// One administrator program under test: prompts answered from a script, a
// key store without the system keychain, and the session and main window on
// one server.
#include <QDate>
#include <QDir>
#include <QString>
#include <memory>

#include "tests/manager/ScriptedPrompts.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/connection/ServerSession.h"

namespace lumora::test {

struct ManagerUnderTest {
  ScriptedPrompts prompts;
  manager::KeyStore keys{false};
  manager::ServerSession session{prompts, keys};
  std::unique_ptr<manager::MainWindow> window;

  // key: the administrator key to send from the start; empty for none.
  // today: the day the windows take for today; invalid for the clock's.
  explicit ManagerUnderTest(const QString& url, const QString& key = QString(), const QDate& today = QDate()) {
    if (today.isValid()) session.setToday([today] { return today; });
    QString error;
    if (!session.setServerAddress(url, error)) qFatal("%s", qPrintable(error));
    if (!key.isEmpty()) session.setAdminKey(key);
    window = std::make_unique<manager::MainWindow>(session, keys, QDir::tempPath());
  }
};

}  // namespace lumora::test
