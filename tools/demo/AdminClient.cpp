#include "tools/demo/AdminClient.h"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <exception>
#include <stdexcept>

namespace demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;

namespace {

// A reply quoted in an error line: short and on one line.
std::string shortText(const std::string& text) {
  // Keeps at most the first 120 characters and turns line breaks into spaces, so a quoted reply
  // stays on one line; an empty reply reads "(nothing)".
  std::string out = text.substr(0, 120);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out.empty() ? "(nothing)" : out;
}

// Strings come out without quotes, null as empty text, and any other JSON value as its dump, so
// the number 5 gives "5".
std::string textOf(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

}  // namespace

// Percent-encodes everything except letters, digits and -_.~ byte by byte in uppercase hex: a
// space becomes %20, and each byte of a multibyte UTF-8 character gets its own %XX. The reserve
// covers the worst case of three characters per byte.
std::string urlEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

AdminClient::AdminClient(int port, std::chrono::milliseconds timeout) : port_(port), timeout_(timeout) {}

HttpAnswer AdminClient::request(const std::string& target, const std::string& body,
                                const std::string& contentType) const {
  asio::io_context io;
  HttpAnswer answer;
  std::string failure;
  const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_));
  // The coroutine writes answer and failure by reference; both outlive it because io.run() below
  // returns only once the coroutine has finished.
  auto exchange = [&]() -> asio::awaitable<void> {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // One deadline, set once, covers connect, write and read together, so a slow server fails the
    // whole exchange after timeout_.
    stream.expires_after(timeout_);
    co_await stream.async_connect(server, asio::use_awaitable);
    // An empty contentType means a GET with no body; otherwise it is a POST, and prepare_payload
    // sets Content-Length from the body.
    http::request<http::string_body> req{contentType.empty() ? http::verb::get : http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::connection, "close");
    if (!contentType.empty()) {
      req.set(http::field::content_type, contentType);
      req.body() = body;
      req.prepare_payload();
    }
    co_await http::async_write(stream, req, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises the reply size limit to 64 MiB; a larger reply fails the read and is reported as no
    // reply.
    parser.body_limit(64 * 1024 * 1024);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    answer.status = static_cast<int>(parser.get().result_int());
    answer.body = parser.get().body();
    beast::error_code ignored;
    // Shutdown errors are ignored because the reply has already been stored.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  };
  // The completion handler captures the coroutine's exception as text, so io.run() returns
  // normally and the failure is thrown below as a runtime_error.
  asio::co_spawn(io, exchange(), [&](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  io.run();
  // The message keeps only the path of the target, without the query string, so encoded data is
  // not repeated.
  if (!failure.empty()) throw std::runtime_error("no reply to " + target.substr(0, target.find('?')) + ": " + failure);
  return answer;
}

// Any HTTP reply counts as answering, whatever its status (a 404 still gives true); only a
// transport failure gives false.
bool AdminClient::answers() const {
  try {
    request("/");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void AdminClient::installBase(const std::string& name, const std::string& bytes) const {
  // The boundary is built from the upload size, so a 2048-byte upload uses ----kvxdemo2048.
  const std::string boundary = "----kvxdemo" + std::to_string(bytes.size());
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                           name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" +
                           boundary + "--\r\n";
  const HttpAnswer up = request("/uploadfile.cmd?filename=" + urlEncode(name), body,
                                "multipart/form-data; boundary=" + boundary);
  // The upload must succeed before the install request is sent; each step needs HTTP 200 and a
  // body of exactly "OK".
  if (up.status != 200 || up.body != "OK")
    throw std::runtime_error("uploadfile.cmd answered HTTP " + std::to_string(up.status) + " " + shortText(up.body));
  const HttpAnswer done = request("/installbase.cmd?filename=" + urlEncode(name) + "&code=0");
  if (done.status != 200 || done.body != "OK")
    throw std::runtime_error("installbase.cmd answered HTTP " + std::to_string(done.status) + " " +
                             shortText(done.body));
}

AdminClient::Reply AdminClient::command(const std::string& table, const std::string& action, const std::string& id,
                                        const std::string& data) const {
  // table and action are placed in the query as they are, while id and data are percent-encoded.
  const HttpAnswer r = request("/action.cmd?table=" + table + "&action=" + action + "&id=" + urlEncode(id) +
                               "&code=0&data=" + urlEncode(data));
  const std::string what = "action.cmd " + table + " " + action;
  if (r.status != 200) throw std::runtime_error(what + " answered HTTP " + std::to_string(r.status));
  // The reply's first line, up to CRLF, is a JSON record whose name must equal the table.
  // Everything after the CRLF is the payload, which is empty when the reply has no CRLF.
  const std::size_t split = r.body.find("\r\n");
  // Parsing without exceptions yields a discarded value on bad text, which then fails the
  // is_object check.
  const json record = json::parse(r.body.substr(0, split), nullptr, false);
  if (!record.is_object() || textOf(record.value("name", json())) != table)
    throw std::runtime_error(what + " answered " + shortText(r.body));
  Reply reply;
  reply.payload = split == std::string::npos ? std::string() : r.body.substr(split + 2);
  reply.status = textOf(record.value("data", json()));
  // Where the status lands differs by table and action; the administrator
  // program reads the payload's first line when data is empty.
  if (reply.status.empty()) reply.status = reply.payload.substr(0, reply.payload.find("\r\n"));
  return reply;
}

std::string AdminClient::insert(const std::string& table, const json& change) const {
  const Reply r = command(table, "insert", "", json::array({change}).dump());
  // Accepts "OK" alone or "OK " followed by more text, such as "OK 17".
  if (r.status != "OK" && r.status.rfind("OK ", 0) != 0)
    throw std::runtime_error("action.cmd " + table + " insert answered " + shortText(r.status));
  return r.status;
}

std::int64_t AdminClient::insertWithId(const std::string& table, const json& change) const {
  const std::string status = insert(table, change);
  try {
    std::size_t used = 0;
    // Reads the id after "OK ": "OK 17" gives 17. "OK" alone makes substr throw, which is caught.
    // Trailing text after the digits, or an id of zero or less, also ends in the error below.
    const std::int64_t id = std::stoll(status.substr(3), &used);
    if (used == status.size() - 3 && id > 0) return id;
  } catch (const std::exception&) {
  }
  throw std::runtime_error("action.cmd " + table + " insert gave no new id: " + shortText(status));
}

json AdminClient::select(const std::string& table, const std::string& id) const {
  const Reply r = command(table, "select", id, "");
  // The payload must parse as a JSON array; any other value or unparsable text is an error that
  // quotes the payload's start.
  json rows = json::parse(r.payload, nullptr, false);
  if (!rows.is_array()) throw std::runtime_error("action.cmd " + table + " select answered " + shortText(r.payload));
  return rows;
}

}  // namespace demo
