/*
 * Lets the administrator edit the server address and key, test them, and keep them. check builds a
 * separate client from the boxes and sends one groups select without touching the session; apply,
 * run on OK, validates the address through the session, stores a non-empty key in both the session
 * and the KeyStore, and writes manager.cfg. The dialog closes only when apply succeeds.
 */
#include "manager/connection/ConnectionDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "manager/connection/FailureText.h"
#include "manager/connection/KeyStore.h"
#include "manager/connection/ManagerConfig.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"
#include "manager/connection/WaitDialog.h"

namespace lumora::manager {

ConnectionDialog::ConnectionDialog(ServerSession& session, KeyStore& keys, const QString& programDir, QWidget* parent)
    : QDialog(parent), session_(session), keys_(keys), programDir_(programDir) {
  setWindowTitle("Подключение к серверу");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtAddress = new QLineEdit(session.serverAddress(), this);
  edtKey = new QLineEdit(this);
  edtKey->setEchoMode(QLineEdit::Password);
  // Whether the server trusts its own computer is its setting: only a check
  // tells, so the hint does not promise it.
  edtKey->setPlaceholderText(kKeyHint);
  form->addRow("Адрес сервера:", edtAddress);
  form->addRow("Ключ администратора:", edtKey);
  layout->addLayout(form);
  // The label first says where a key would be kept and is later reused for check results and
  // address errors.
  lblResult = new QLabel(keys.whereKept(), this);
  lblResult->setWordWrap(true);
  layout->addWidget(lblResult);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  btnCheck = buttons->addButton("Проверить", QDialogButtonBox::ActionRole);
  layout->addWidget(buttons);
  connect(btnCheck, &QPushButton::clicked, this, [this] { check(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(420, sizeHint().height());
}

bool ConnectionDialog::check() {
  protocol::ServerAddress address;
  std::string why;
  if (!protocol::ParseServerAddress(serverAddressFromConfig(edtAddress->text()).toStdString(), address, why)) {
    lblResult->setText("Неверный адрес: " + QString::fromStdString(why));
    return false;
  }
  protocol::ClientOptions options;
  options.adminKey = edtKey->text().toStdString();
  options.readTimeout = std::chrono::seconds(15);
  const protocol::AdminClient client(address, options);
  const protocol::ActionReply reply = runWaiting(nullptr, [client] { return client.action("groups", "select"); });
  using protocol::Failure;
  switch (reply.failure) {
    case Failure::None:
      // Success with an empty key box means the server let this computer in without a key, which
      // is what the message says.
      lblResult->setText(edtKey->text().isEmpty() ? kCheckedWithoutKey : "Соединение установлено, сервер отвечает.");
      return true;
    case Failure::AccessDenied:
      // A refusal with no key typed asks for one; with a key typed it says the key was not
      // accepted.
      lblResult->setText(edtKey->text().isEmpty() ? kKeyRequired
                                                  : "Сервер отвечает, но ключ администратора не принят.");
      break;
    case Failure::Throttled: lblResult->setText(keyThrottledText(reply.retryAfterSeconds)); break;
    case Failure::NoConnection:
    case Failure::TimedOut:
    case Failure::ConnectionLost: lblResult->setText("Сервер не отвечает. " + failureText(reply)); break;
    default: lblResult->setText(failureText(reply)); break;
  }
  // Every outcome other than None lands here, so only a successful request returns true.
  return false;
}

bool ConnectionDialog::apply() {
  const QString address = serverAddressFromConfig(edtAddress->text());
  QString error;
  if (!session_.setServerAddress(address, error)) {
    lblResult->setText("Неверный адрес: " + error);
    return false;
  }
  // An empty box changes neither the session's key nor the stored one.
  if (!edtKey->text().isEmpty()) {
    session_.setAdminKey(edtKey->text());
    keys_.store(address, edtKey->text());
  }
  // A failed write only warns: the address is already in the session, so it holds for this run but
  // not the next start.
  if (!writeServerAddress(programDir_, address)) session_.prompts().warning("Не удалось записать manager.cfg.");
  return true;
}

}  // namespace lumora::manager
