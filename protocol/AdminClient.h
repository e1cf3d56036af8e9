#pragma once
// protocol/: the client side of the administration protocol, without Qt, for
// every program that administers a kvxServer (the administrator program, the
// demo installer, the load generator, tests). Encoding.h percent-encodes
// query and form values (one encoder for all of them); Multipart.h builds
// upload bodies; HttpClient.h is a blocking HTTP/1.1 client over Beast with
// connect and reply time-outs, the administrator key header and failures
// sorted by kind (no connection, time-out, access denied, the server's own
// "ERROR" or "MSG" text); this header builds action.cmd requests and reads
// their replies into the reply record of records/, and uploads, installs
// and downloads bases and tests. Nothing here throws: every call returns what happened.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/Encoding.h"
#include "protocol/HttpClient.h"
#include "protocol/Multipart.h"
#include "records/DataInfo.h"

namespace lumora::protocol {

// The request target of one catalogue command, in the administrator
// program's order: table, action, id (-1 for none), code 0, data.
std::string actionTarget(std::string_view table, std::string_view action, std::int64_t id,
                         std::string_view data);

struct ActionReply {
  Failure failure = Failure::None;
  std::string error;    // one line: why, when failure is set
  TDataInfo record;     // read by readDataInfo: data holds the change's status, else the payload's first line
  std::string payload;  // everything after the record's line: rows, a status word, or nothing
  int retryAfterSeconds = 0;  // Throttled: how long the server asks to wait

  bool ok() const { return failure == Failure::None; }
  // The change went through: the status is "OK" or "OK <new id>".
  bool changed() const;
};

// Reads an action.cmd reply for table. A received reply that is no reply
// record, or one about another table, is BadReply.
ActionReply readActionReply(const HttpResponse& response, std::string_view table);

// The id in an "OK <id>" status; false for any other text.
bool newRowId(std::string_view status, std::int64_t& id);

struct Outcome {
  Failure failure = Failure::None;
  std::string error;
  bool ok() const { return failure == Failure::None; }
};

class AdminClient {
 public:
  AdminClient(ServerAddress address, ClientOptions options = {});

  ActionReply action(std::string_view table, std::string_view action, std::int64_t id = -1,
                     std::string_view data = {}) const;
  // uploadfile.cmd: the bytes as the one file part, stored in the server's
  // temporary folder under name ("\\" separates folders).
  Outcome uploadFile(const std::string& name, const std::string& bytes) const;
  // installbase.cmd of a file uploaded before.
  Outcome installBase(const std::string& name) const;
  // installtest.cmd of a test file uploaded before: existingId is the test
  // it replaces, -1 for a new test.
  Outcome installTest(const std::string& name, std::int64_t existingId) const;
  // getbase.cmd: the bytes of an installed base's container. Only a file
  // reply counts; the server answers a missing file with status 200 and the
  // text "ERROR", which is a ServerError here, an empty or text reply BadReply.
  Outcome getBase(const std::string& name, std::string& bytes) const;
  // gettest.cmd: the test file of test id, judged as getBase.
  Outcome getTest(std::int64_t id, std::string& bytes) const;

  const HttpClient& http() const { return http_; }

 private:
  // A reply that must be exactly "OK".
  Outcome expectOk(const HttpResponse& response) const;
  // A reply that must be a file (application/octet-stream, not empty).
  Outcome expectFile(HttpResponse response, std::string& bytes) const;

  HttpClient http_;
};

}  // namespace lumora::protocol
