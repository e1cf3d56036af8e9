#pragma once
// The system's own request and reply objects. Endpoints see only these; the
// HTTP library stays behind the listener adapter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpRequest {
  std::string method;        // "GET", "POST", …
  std::string path;          // document path, percent-decoded, as sent ("/a/b.jsn")
  std::string query;         // raw query string, undecoded
  std::string contentType;   // request Content-Type header
  std::string body;          // raw body
  std::string remoteAddress; // peer IP address as text
  bool remoteIsLoopback = false;
  // Decoded parameters in order: the form body's first, then the query's.
  std::vector<std::pair<std::string, std::string>> params;
  // Request headers, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;

  // First parameter of that name, ignoring letter case; empty when missing.
  std::string param(std::string_view name) const;
  bool hasParam(std::string_view name) const;
  std::string header(std::string_view lowerName) const;
};

struct HttpReply {
  int status = 200;
  std::string contentType;
  std::string cacheControl;
  // A text body wins over a stream body.
  std::optional<std::string> text;
  std::optional<std::string> streamBytes;  // body bytes sent as they are
  std::string streamFile;                  // or a file sent as it is
  bool closeConnection = false;            // close the connection after this reply
  // Further header fields (validators, Content-Encoding, Vary, Allow).
  std::vector<std::pair<std::string, std::string>> headers;

  void setText(std::string body, std::string type = {}) {
    text = std::move(body);
    if (!type.empty()) contentType = std::move(type);
  }
};
