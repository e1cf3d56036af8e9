#pragma once
// The server's address and the administrator key, with a check that tries
// both before they are kept.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumora::manager {

inline const QString kKeyHint = "не нужен, если сервер доверяет этому компьютеру";
inline const QString kCheckedWithoutKey =
    "Соединение установлено: сервер доверяет этому компьютеру, ключ администратора не нужен.";
inline const QString kKeyRequired = "Сервер отвечает и требует ключ администратора: введите его.";

class KeyStore;
class ServerSession;

class ConnectionDialog : public QDialog {
  Q_OBJECT
 public:
  ConnectionDialog(ServerSession& session, KeyStore& keys, const QString& programDir, QWidget* parent = nullptr);

  // Tries the address and key of the boxes; the outcome shows under them.
  bool check();
  // Keeps the address (manager.cfg) and the key (keychain or memory).
  bool apply();

  QLineEdit* edtAddress = nullptr;
  QLineEdit* edtKey = nullptr;
  QLabel* lblResult = nullptr;
  QPushButton* btnCheck = nullptr;

 private:
  ServerSession& session_;
  KeyStore& keys_;
  QString programDir_;
};

}  // namespace lumora::manager
