/*
 * Turns a failed request's kind and the client's English error line into one Russian sentence.
 * partsOf pulls the server location and the trailing system reason out of the line, systemReason
 * and serverRefusal translate known phrases and pass unknown ones through, and failureText picks
 * the wording by failure kind, adding the location where one was found.
 */
#include "manager/connection/FailureText.h"

#include <QRegularExpression>

#include "manager/connection/ServerSession.h"

namespace lumora::manager {

namespace {

// The error lines of the protocol client: "<path>: <what> <where>: <reason>".
struct Parts {
  QString where;   // "127.0.0.1:18601", or the host name not found
  QString reason;  // the system's words, after the last ": "
};

Parts partsOf(const QString& error) {
  static const QRegularExpression where(
      R"((?:cannot connect to|TLS with|no trusted TLS connection with|cannot find) (\S+): )");
  Parts p;
  const QRegularExpressionMatch m = where.match(error);
  if (m.hasMatch()) p.where = m.captured(1);
  // The reason is whatever follows the last ": ", so in the example above it is "Connection
  // refused"; a line without ": " leaves it empty.
  const qsizetype colon = error.lastIndexOf(": ");
  if (colon >= 0) p.reason = error.mid(colon + 2).trimmed();
  return p;
}

// The server's own refusals, as it words them after "ERROR - ".
QString serverRefusal(const QString& text) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"access denied", "доступ запрещён"},
      {"not all parameters set", "в запросе указаны не все данные"},
      {"params parse error", "данные запроса не разобраны"},
      {"too many wrong keys, try again later", "слишком много неверных ключей, повторите позже"},
      {"method not allowed", "такой запрос сервер не принимает"},
  };
  // Prefixes are stripped in this order, so "access denied: ERROR - method not allowed" becomes
  // "method not allowed" and then its Russian text; 15, 19 and 8 are the prefix lengths.
  QString detail = text;
  if (detail.startsWith("access denied: ")) detail = detail.mid(15);
  if (detail.startsWith("too many attempts: ")) detail = detail.mid(19);
  if (detail.startsWith("ERROR - ")) detail = detail.mid(8);
  else if (detail == "ERROR") detail.clear();
  // Matching ignores case; an unlisted refusal comes back in the server's own words.
  for (const auto& [english, russian] : kTexts)
    if (detail.compare(QLatin1String(english), Qt::CaseInsensitive) == 0) return QString::fromUtf8(russian);
  return detail;
}

}  // namespace

QString systemReason(const QString& english) {
  static const std::pair<const char*, const char*> kReasons[] = {
      {"Connection refused", "соединение отклонено (сервер не запущен или слушает другой порт)"},
      {"Connection reset by peer", "соединение сброшено сервером"},
      {"Connection timed out", "время ожидания соединения истекло"},
      {"No route to host", "нет пути к компьютеру сервера"},
      {"Network is unreachable", "сеть недоступна"},
      {"Host not found (authoritative)", "компьютер с таким именем не найден"},
      {"Host not found (non-authoritative), try again later", "имя не удалось найти, повторите позже"},
      {"The socket was closed due to a timeout", "время ожидания истекло"},
      {"The operation was canceled", "операция прервана"},
      {"Operation canceled", "операция прервана"},
      {"end of stream", "сервер закрыл соединение"},
      {"Broken pipe", "соединение разорвано"},
  };
  for (const auto& [e, r] : kReasons)
    if (english.compare(QLatin1String(e), Qt::CaseInsensitive) == 0) return QString::fromUtf8(r);
  return english;
}

QString failureText(protocol::Failure failure, const std::string& error, int retryAfterSeconds) {
  using protocol::Failure;
  const QString line = QString::fromStdString(error);
  const Parts p = partsOf(line);
  const QString server = p.where.isEmpty() ? QString("Сервер") : "Сервер " + p.where;
  switch (failure) {
    case Failure::None: return {};
    case Failure::BadAddress:
      // The address checks are tried in order on the error line; anything else gets the general
      // sentence.
      if (line.contains("http:// or https://")) return "Адрес сервера должен начинаться с http:// или https://.";
      if (line.contains("no valid port")) return "В адресе сервера неверный номер порта.";
      if (line.contains("names no host") || line.contains("malformed")) return "В адресе сервера не указан компьютер.";
      return "Неверный адрес сервера.";
    case Failure::NoConnection:
      // A host-name lookup failure names the host that was not found instead of a connection
      // target.
      if (line.contains("cannot find "))
        return "Компьютер «" + p.where + "» не найден в сети: " + systemReason(p.reason) + ".";
      return "Не удалось подключиться к серверу" + (p.where.isEmpty() ? QString() : " " + p.where) + ": " +
             systemReason(p.reason) + ".";
    case Failure::TimedOut: return server + " не ответил вовремя.";
    case Failure::ConnectionLost: return "Соединение с сервером прервалось до ответа: " + systemReason(p.reason) + ".";
    case Failure::TlsFailed: return kTlsFailedText;
    case Failure::AccessDenied: return kKeyRefused + " Сервер требует ключ администратора.";
    case Failure::Throttled: return keyThrottledText(retryAfterSeconds);
    case Failure::HttpStatus: {
      // Only a status at the very start of the line is quoted; otherwise the sentence has no
      // number.
      static const QRegularExpression status(R"(^HTTP (\d+))");
      const QRegularExpressionMatch m = status.match(line);
      return "Сервер ответил ошибкой" + (m.hasMatch() ? " HTTP " + m.captured(1) : QString()) + ".";
    }
    case Failure::ServerError: {
      const QString why = serverRefusal(line);
      return why.isEmpty() ? QString("Сервер отклонил запрос.") : "Сервер отклонил запрос: " + why + ".";
    }
    case Failure::ServerMessage: return line;
    case Failure::BadReply: return "Сервер прислал ответ, который программа не может прочитать.";
    case Failure::Cancelled: return "Ожидание ответа сервера прервано.";
  }
  // Reached only for a Failure value the switch does not list; the English line is shown as it is.
  return line;
}

}  // namespace lumora::manager
