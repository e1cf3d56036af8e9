#pragma once
// A blocking HTTP/1.1 client for one server: one connection per request,
// a time-out for connecting and one for the reply, and the administrator key
// sent with every request when one is set. An https address (a server behind
// a reverse proxy) is reached over TLS with the certificate and the host name
// checked; the key never travels to a peer that failed the check.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::protocol {

// Why a request or a command did not give the answer asked for. A desktop
// program reacts differently to each: offer a retry, ask for the key, or
// show the server's own text.
enum class Failure {
  None,
  BadAddress,      // the server address cannot be used (no host, bad port)
  NoConnection,    // refused, unreachable, or the name does not resolve
  TimedOut,        // no connection or no complete reply within its time-out
  ConnectionLost,  // the connection broke or the reply was no HTTP
  TlsFailed,       // https: no TLS there, or a certificate not trusted for the host
  AccessDenied,    // HTTP 403: the administrator key is missing or wrong
  Throttled,       // HTTP 429: too many wrong keys; Retry-After says how long to wait
  HttpStatus,      // any other status than 200
  ServerError,     // the reply begins "ERROR": the server refused the request
  ServerMessage,   // the reply is "MSG " and a message for the operator
  BadReply,        // a reply of the wrong shape (no reply record, not "OK")
  Cancelled,       // the operator stopped waiting before a reply came
};

// A short English name of the failure kind, for log lines.
const char* FailureName(Failure failure);

// "http[s]://host[:port][/path/]": where the server is and the path its
// documents hang below (always ending in "/").
struct ServerAddress {
  std::string host;
  std::uint16_t port = 80;
  std::string basePath = "/";
  bool secure = false;  // https: TLS with the peer's certificate checked
};

// Blanks around the text are ignored, as in a hand-edited settings file.
// The port defaults to 80 for http and 443 for https.
bool ParseServerAddress(std::string_view url, ServerAddress& address, std::string& error);

struct ClientOptions {
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds readTimeout = std::chrono::seconds(60);  // sending the request and the whole reply
  std::string adminKey;  // sent as X-Lumora-Key when not empty
  // https: a PEM file of certificates trusted besides the system's own (a
  // school's own certificate authority); empty for the system's alone.
  std::string caFile;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  Failure failure = Failure::None;  // None, BadAddress, NoConnection, TimedOut, ConnectionLost or TlsFailed
  std::string error;                // one line: why, when failure is set
  int status = 0;
  std::string contentType;
  Headers headers;  // names in lower case
  std::string body;

  bool received() const { return failure == Failure::None; }
  // The whole seconds of a Retry-After header; 0 when there is none.
  int retryAfterSeconds() const;
};

class HttpClient {
 public:
  HttpClient(ServerAddress address, ClientOptions options = {});

  // target is relative to the address's base path ("action.cmd?table=x";
  // a leading "/" is dropped). Any HTTP status is a received reply.
  HttpResponse get(std::string_view target) const;
  HttpResponse post(std::string_view target, std::string body, std::string contentType) const;

  const ServerAddress& address() const { return address_; }
  const ClientOptions& options() const { return options_; }

 private:
  HttpResponse exchange(bool post, std::string_view target, std::string body, std::string contentType) const;

  ServerAddress address_;
  ClientOptions options_;
};

// The command-level verdict on a received reply: 403, another status than
// 200, a body beginning "ERROR" or an "MSG " text (a leading byte-order mark
// ignored) each give their failure, with error set to the reply's text.
Failure CheckReply(const HttpResponse& response, std::string& error);

}  // namespace lumora::protocol
