/*
 * Sends catalogue commands and page fetches to the configured server, each on a worker thread
 * through runCancellable, so the wait window can end a wait. requestCommand and fetch share one
 * key loop: on a denial, nextKey tries the keychain once and then asks the administrator. keepKey
 * stores a typed key only after a server actually heard it. sendCommand wraps requestCommand with
 * the retry question and a message for each failure, while refreshList fills the caches silently.
 * Changing the address drops the key and opens the keychain again.
 */
#include "manager/connection/ServerSession.h"

#include "manager/connection/FailureText.h"
#include "manager/connection/KeyStore.h"
#include "manager/connection/ManagerConfig.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/WaitDialog.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// Only select and get count as reads; every other action is a change sent by POST.
bool isReadOnly(const std::string& action) { return action == "select" || action == "get"; }

// What a request for table waits for, as the wait window says it.
QString waitText(const QString& address, const std::string& table, const std::string& action) {
  static const std::pair<const char*, const char*> kLists[] = {
      {"bases", "базы"},          {"tests", "тесты"},         {"test_rules", "правила теста"},
      {"mark_rules", "шкала оценок"}, {"groups", "классы"},   {"users", "учащиеся"},
      {"sessions", "сеансы"},     {"results", "результаты"},  {"svodn", "сводный отчёт"},
      {"analys", "поэлементный анализ"},
  };
  QString list = QString::fromStdString(table);
  // A table missing from the list is shown under its own name.
  for (const auto& [name, text] : kLists)
    if (table == name) list = QString::fromUtf8(text);
  const QString what = isReadOnly(action) ? "Получение данных" : "Сохранение изменений";
  return what + " («" + list + "»): ожидание ответа сервера " + address;
}

bool serverSilent(protocol::Failure f) {
  using protocol::Failure;
  return f == Failure::NoConnection || f == Failure::TimedOut || f == Failure::ConnectionLost;
}

}  // namespace

ServerSession::ServerSession(Prompts& prompts, KeyStore& keys) : prompts_(prompts), keys_(keys) {
  QString error;
  // The parse error is discarded. On failure server_ keeps its default value and address_ stays
  // empty, since both are assigned only on success.
  setServerAddress(kDefaultServerAddress, error);
}

bool ServerSession::setServerAddress(const QString& address, QString& error) {
  protocol::ServerAddress parsed;
  std::string why;
  if (!protocol::ParseServerAddress(address.toStdString(), parsed, why)) {
    error = QString::fromStdString(why);
    return false;
  }
  server_ = parsed;
  address_ = address;
  // A key belongs to one address: a new address drops it, and nextKey may consult the keychain for
  // it again.
  options_.adminKey.clear();
  keychainAsked_ = false;
  return true;
}

void ServerSession::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
  options_.connectTimeout = connect;
  options_.readTimeout = read;
}

void ServerSession::setAdminKey(const QString& key) {
  options_.adminKey = key.toStdString();
  // Marked as asked so that a refusal goes straight to the prompt instead of replacing this key
  // with one from the keychain.
  keychainAsked_ = true;
}

protocol::ActionReply ServerSession::exchange(const std::string& table, const std::string& action,
                                              const std::string& data, std::int64_t id) {
  const protocol::AdminClient client(server_, options_);
  std::optional<protocol::ActionReply> reply =
      runCancellable(wait_, waitText(address_, table, action), [client, table, action, data, id] {
        if (isReadOnly(action)) return client.action(table, action, id, data);
        const std::string body = protocol::FormBody(
            {{"table", table}, {"action", action}, {"id", std::to_string(id)}, {"code", "0"}, {"data", data}});
        return protocol::readActionReply(
            client.http().post("action.cmd", body, "application/x-www-form-urlencoded"), table);
      });
  // An empty optional means the administrator cancelled the wait.
  if (reply) return std::move(*reply);
  protocol::ActionReply cancelled;
  cancelled.failure = protocol::Failure::Cancelled;
  cancelled.error = "cancelled";
  return cancelled;
}

bool ServerSession::nextKey(bool& fromPrompt, bool refused) {
  if (!keychainAsked_) {
    keychainAsked_ = true;
    const QString kept = keys_.load(address_);
    // A kept key equal to the key just sent is skipped, and the prompt follows.
    if (!kept.isEmpty() && kept.toStdString() != options_.adminKey) {
      options_.adminKey = kept.toStdString();
      return true;
    }
  }
  QString key;
  // refused is true when a non-empty key was sent. For example, a keychain key that is rejected
  // makes the prompt begin with kKeyRefused.
  const QString note = refused ? kKeyRefused + "\n" + keys_.whereKept() : keys_.whereKept();
  if (!prompts_.askKey(note, key)) return false;
  options_.adminKey = key.toStdString();
  fromPrompt = true;
  return true;
}

void ServerSession::keepKey(bool fromPrompt, bool heard) {
  if (fromPrompt && heard) keys_.store(address_, QString::fromStdString(options_.adminKey));
}

protocol::ActionReply ServerSession::requestCommand(const std::string& table, const std::string& action,
                                                    const std::string& data, std::int64_t id) {
  using protocol::Failure;
  bool fromPrompt = false;
  for (;;) {
    protocol::ActionReply reply = exchange(table, action, data, id);
    if (reply.failure != Failure::AccessDenied) {
      // heard excludes the cases where no answering server got the request: silence, a bad
      // address, a TLS failure or a cancel. Any other outcome, server errors included, shows the
      // key was not refused, so a typed key is stored.
      const bool heard = !serverSilent(reply.failure) && reply.failure != Failure::BadAddress &&
                         reply.failure != Failure::TlsFailed && reply.failure != Failure::Cancelled;
      keepKey(fromPrompt, heard);
      return reply;
    }
    // The loop ends only on a reply other than a denial or on a cancelled prompt. Each pass
    // resends with the new key.
    if (!nextKey(fromPrompt, !options_.adminKey.empty())) return reply;
  }
}

bool ServerSession::sendCommand(const std::string& table, const std::string& action, const std::string& data,
                                std::int64_t id, protocol::ActionReply& reply) {
  using protocol::Failure;
  for (;;) {
    reply = requestCommand(table, action, data, id);
    if (reply.ok()) return true;
    if (serverSilent(reply.failure)) {
      // Yes reruns the whole requestCommand, key prompts included.
      if (prompts_.warningQuestion(kRetryQuestion)) continue;
      return false;
    }
    switch (reply.failure) {
      case Failure::Cancelled:
        // A change may have reached the server before the wait was cut short.
        if (!isReadOnly(action)) prompts_.information(kCancelledChange);
        break;
      case Failure::Throttled:
        prompts_.error(keyThrottledText(reply.retryAfterSeconds));
        break;
      case Failure::ServerError:
      case Failure::HttpStatus:
        prompts_.error(failureText(reply));
        break;
      case Failure::ServerMessage:
        prompts_.information(QString::fromStdString(reply.error));
        break;
      case Failure::BadAddress:
        prompts_.error(failureText(reply));
        break;
      case Failure::TlsFailed:
        prompts_.error(failureText(reply));
        break;
      default:  // access still denied after the key prompt, or no reply record
        break;
    }
    // Every failure path returns false once its message, if any, has been shown.
    return false;
  }
}

protocol::HttpResponse ServerSession::fetch(const std::string& target) {
  bool fromPrompt = false;
  for (;;) {
    // The client is rebuilt on each pass so that it carries the key nextKey just set.
    const protocol::HttpClient client(server_, options_);
    std::optional<protocol::HttpResponse> got = runCancellable(
        wait_, "Загрузка страницы: ожидание ответа сервера " + address_, [client, target] { return client.get(target); });
    if (!got) {
      protocol::HttpResponse cancelled;
      cancelled.failure = protocol::Failure::Cancelled;
      cancelled.error = "cancelled";
      return cancelled;
    }
    protocol::HttpResponse response = std::move(*got);
    // Only a received 403 asks for a key. Any other received response keeps a typed key, while a
    // response never received keeps nothing.
    if (!response.received() || response.status != 403) {
      keepKey(fromPrompt, response.received());
      return response;
    }
    if (!nextKey(fromPrompt, !options_.adminKey.empty())) return response;
  }
}

bool ServerSession::refreshList(const std::string& table, std::int64_t id) {
  const protocol::ActionReply reply = requestCommand(table, "select", "", id);
  if (!reply.ok()) return false;
  nlohmann::ordered_json rows = parseRows(reply.record.data);
  // A reply that is no row list still counts as read, and the caches stay untouched.
  if (rowCount(rows) < 0) return true;  // read, but nothing to keep
  // Other table names leave every cache unchanged and still return true.
  if (table == "bases") caches.bases = std::move(rows);
  else if (table == "groups") caches.groups = std::move(rows);
  else if (table == "users") caches.users = std::move(rows);
  else if (table == "tests") caches.tests = std::move(rows);
  return true;
}

}  // namespace lumora::manager
