/*
 * Builds the administration protocol's requests and judges their replies, for an AdminClient that
 * sends everything through its one HttpClient. Catalogue commands go through actionTarget and
 * readActionReply, which first sorts transport and server failures with CheckReply and then
 * requires the reply record of the named table. Uploads and installs must answer exactly "OK", and
 * downloads must be a non-empty octet-stream file. Every call returns its failure kind and a
 * one-line error instead of throwing.
 */
#include "protocol/AdminClient.h"

#include <utility>

#include "core/Text.h"

namespace lumora::protocol {

// The id is sent in decimal even when it is -1. Only data uses the letters-only encoder, so its
// digits go percent-encoded too.
std::string actionTarget(std::string_view table, std::string_view action, std::int64_t id,
                         std::string_view data) {
  // Table and action are plain words; encoding them only guards against a
  // caller's stray "&".
  return "action.cmd?table=" + PercentEncode(table) + "&action=" + PercentEncode(action) +
         "&id=" + std::to_string(id) + "&code=0&data=" + urlEncodeUtf8(data);
}

// Only the bare word or the word followed by a space counts: "OKAY" or "OK\r\n" is not a change.
bool ActionReply::changed() const { return record.data == "OK" || StartsWith(record.data, "OK "); }

ActionReply readActionReply(const HttpResponse& response, std::string_view table) {
  ActionReply out;
  out.failure = CheckReply(response, out.error);
  // Copied before the ok check, so a Throttled reply still carries the wait the server asked for.
  out.retryAfterSeconds = response.retryAfterSeconds();
  if (!out.ok()) return out;
  // The record must parse and must name exactly the table asked about; a reply about any other
  // table is treated like garbage.
  if (!readDataInfo(response.body, out.record) || out.record.name != table) {
    out.failure = Failure::BadReply;
    // At most 120 bytes are quoted, with CR and LF turned into blanks so the error stays one line.
    std::string text = response.body.substr(0, 120);
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    out.error = "action.cmd " + std::string(table) + " answered no reply record: " +
                (text.empty() ? std::string("(nothing)") : text);
    // Cleared so the caller never sees fields half-read from a rejected reply.
    out.record = TDataInfo{};
    return out;
  }
  // The payload is everything after the first CRLF. A body with no CRLF is the record line alone
  // and leaves the payload empty.
  const std::size_t split = response.body.find("\r\n");
  if (split != std::string::npos) out.payload = response.body.substr(split + 2);
  return out;
}

// "OK 17" gives 17; "OK", "OK 0", "OK -3" and "OK x" give false and leave id untouched.
bool newRowId(std::string_view status, std::int64_t& id) {
  std::int64_t value = 0;
  if (!StartsWith(status, "OK ") || !ParseInt64(status.substr(3), value) || value <= 0) return false;
  id = value;
  return true;
}

AdminClient::AdminClient(ServerAddress address, ClientOptions options)
    : http_(std::move(address), std::move(options)) {}

ActionReply AdminClient::action(std::string_view table, std::string_view action, std::int64_t id,
                                std::string_view data) const {
  return readActionReply(http_.get(actionTarget(table, action, id, data)), table);
}

Outcome AdminClient::expectOk(const HttpResponse& response) const {
  Outcome out;
  out.failure = CheckReply(response, out.error);
  // The body must equal "OK" byte for byte: "OK 5" or "OK" with a trailing newline is BadReply.
  if (out.ok() && response.body != "OK") {
    out.failure = Failure::BadReply;
    out.error = "expected OK, got: " + response.body.substr(0, 120);
  }
  return out;
}

Outcome AdminClient::uploadFile(const std::string& name, const std::string& bytes) const {
  FilePart part;
  part.fileName = name;
  part.bytes = bytes;
  // The name goes both into the query and into the part's file name.
  MultipartBody body = BuildMultipart({part});
  return expectOk(http_.post("uploadfile.cmd?filename=" + PercentEncode(name), std::move(body.body),
                             std::move(body.contentType)));
}

Outcome AdminClient::installBase(const std::string& name) const {
  return expectOk(http_.get("installbase.cmd?filename=" + PercentEncode(name) + "&code=0"));
}

Outcome AdminClient::installTest(const std::string& name, std::int64_t existingId) const {
  return expectOk(http_.get("installtest.cmd?filename=" + PercentEncode(name) + "&id=" + std::to_string(existingId) +
                            "&code=0"));
}

Outcome AdminClient::expectFile(HttpResponse response, std::string& bytes) const {
  Outcome out;
  out.failure = CheckReply(response, out.error);
  if (!out.ok()) return out;
  // Parameters after ";" are dropped, and the rest is trimmed and lower-cased:
  // "Application/Octet-Stream; x=1" becomes "application/octet-stream".
  const std::string type = AsciiLower(Trim(response.contentType.substr(0, response.contentType.find(';'))));
  if (type != "application/octet-stream" || response.body.empty()) {
    out.failure = Failure::BadReply;
    out.error = "expected a file, got " + (type.empty() ? std::string("no content type") : type) + ": " +
                (response.body.empty() ? std::string("(nothing)") : response.body.substr(0, 120));
    return out;
  }
  // The response is taken by value so its body can be moved out instead of copied.
  bytes = std::move(response.body);
  return out;
}

Outcome AdminClient::getBase(const std::string& name, std::string& bytes) const {
  return expectFile(http_.get("getbase.cmd?filename=" + PercentEncode(name) + "&code=0"), bytes);
}

Outcome AdminClient::getTest(std::int64_t id, std::string& bytes) const {
  return expectFile(http_.get("gettest.cmd?id=" + std::to_string(id) + "&code=0"), bytes);
}

}  // namespace lumora::protocol
