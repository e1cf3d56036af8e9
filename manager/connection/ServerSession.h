#pragma once
// The program's link to one kvxServer: sends catalogue commands on a worker
// thread, asks for the administrator key when the server denies access,
// and keeps the four cached row lists.
#include <QDate>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "manager/connection/ListCaches.h"
#include "protocol/AdminClient.h"

namespace lumora::manager {

class KeyStore;
class Prompts;
class WaitDialog;

inline const QString kTlsFailedText =
    "Не удалось установить защищённое соединение с сервером (HTTPS): сертификат сервера не подтверждён "
    "для этого адреса или сервер не поддерживает HTTPS.";
inline const QString kCancelledChange =
    "Ожидание ответа сервера прервано. Изменение могло быть уже выполнено: проверьте список после обновления.";
inline const QString kKeyRefused = "Ключ не принят.";
// The server refuses keys from this computer for a while after too many wrong ones.
inline QString keyThrottledText(int seconds) {
  QString text = kKeyRefused + " Сервер временно не принимает ключи с этого компьютера после нескольких неверных.";
  if (seconds > 0) text += QString(" Повторите через %1 с.").arg(seconds);
  return text;
}
inline const QString kRetryQuestion =
    "Сервер не отвечает на запросы, возможно он не запущен, повторить запрос?";

class ServerSession {
 public:
  ServerSession(Prompts& prompts, KeyStore& keys);

  // Accepts "http[s]://host[:port][/path/]"; false with a reason otherwise.
  bool setServerAddress(const QString& address, QString& error);
  QString serverAddress() const { return address_; }
  const protocol::ServerAddress& address() const { return server_; }
  // Time-outs and the administrator key, for requests sent beside the commands.
  const protocol::ClientOptions& clientOptions() const { return options_; }
  void setWaitDialog(WaitDialog* wait) { wait_ = wait; }
  void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read);
  // Uses key from now on (the connection dialog); kept only once it works.
  void setAdminKey(const QString& key);

  // One command, no retry question. Lists and records are fetched by GET,
  // changes go by POST. A 403 asks for the key and tries again with it.
  protocol::ActionReply requestCommand(const std::string& table, const std::string& action,
                                       const std::string& data, std::int64_t id);

  // A command with the retry question for a server that does not answer,
  // the key prompt for one that denies access, and the server's own text
  // for one that refuses the request. True when a reply record was read.
  bool sendCommand(const std::string& table, const std::string& action, const std::string& data,
                   std::int64_t id, protocol::ActionReply& reply);

  // Fills the cache of "bases", "groups", "users" or "tests" from a select
  // without any question; false (caches unchanged) when no reply was read.
  bool refreshList(const std::string& table, std::int64_t id = -1);

  // A GET of a file below the server's base path ("reports/12.html") with
  // the administrator key, asking for the key as a command does when the
  // server denies access. No retry question: the caller says what failed.
  protocol::HttpResponse fetch(const std::string& target);

  ListCaches caches;
  Prompts& prompts() { return prompts_; }

  // The day the windows start their periods on; tests fix it, so that a
  // run across midnight sees one day.
  QDate today() const { return today_ ? today_() : QDate::currentDate(); }
  void setToday(std::function<QDate()> today) { today_ = std::move(today); }

 private:
  // After a refusal: the next key to try, from the keychain once, then from
  // the administrator; false when there is none (the prompt was cancelled).
  // refused says the key just sent was not accepted, so the prompt says so.
  bool nextKey(bool& fromPrompt, bool refused);
  // A key typed in is kept only once a server that heard it did not refuse it.
  void keepKey(bool fromPrompt, bool heard);
  protocol::ActionReply exchange(const std::string& table, const std::string& action, const std::string& data,
                                 std::int64_t id);

  Prompts& prompts_;
  KeyStore& keys_;
  WaitDialog* wait_ = nullptr;
  QString address_;
  protocol::ServerAddress server_;
  protocol::ClientOptions options_;
  bool keychainAsked_ = false;
  std::function<QDate()> today_;
};

}  // namespace lumora::manager
