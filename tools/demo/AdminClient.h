#pragma once
// The administrator's side of a local kvxServer, as the administrator
// program talks to it: catalogue commands, base upload and installation.
// One short HTTP/1.1 request per call to 127.0.0.1 (the server trusts its
// own machine, so no key is sent). Every failure throws std::runtime_error
// with a one-line reason.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace demo {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

class AdminClient {
 public:
  explicit AdminClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // GET when contentType is empty, POST of body otherwise. Throws when no
  // reply arrives; any HTTP status is returned.
  HttpAnswer request(const std::string& target, const std::string& body = {},
                     const std::string& contentType = {}) const;

  // True when anything answers on the port.
  bool answers() const;

  // \uploadfile.cmd with the bytes as the one file part, then
  // \installbase.cmd of the same name; both must answer "OK".
  void installBase(const std::string& name, const std::string& bytes) const;

  // \action.cmd insert of one change object. Returns the status: "OK", or
  // "OK <id>" for the tables that hand back the new row's id.
  std::string insert(const std::string& table, const nlohmann::json& change) const;
  // insert, for a table that answers with the new id; returns that id.
  std::int64_t insertWithId(const std::string& table, const nlohmann::json& change) const;
  // \action.cmd select; the payload's rows.
  nlohmann::json select(const std::string& table, const std::string& id = {}) const;

 private:
  struct Reply {
    std::string status;  // the record's data, else the payload's first line
    std::string payload;
  };
  Reply command(const std::string& table, const std::string& action, const std::string& id,
                const std::string& data) const;

  int port_;
  std::chrono::milliseconds timeout_;
};

// Percent-encoding of every byte but the unreserved ones, so that UTF-8
// text reaches the server's decoder intact.
std::string urlEncode(std::string_view text);

}  // namespace demo
