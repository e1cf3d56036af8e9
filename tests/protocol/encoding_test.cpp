// The request texts the protocol client builds and the replies it reads,
// without a server.
#include <gtest/gtest.h>

#include <string>

#include "protocol/AdminClient.h"

namespace lumora::protocol {
namespace {

// Each case gives the input and two expected texts. The default kept set leaves letters, digits
// and "-_.~" as they are. KeptBytes::Letters keeps only ASCII letters, so digits and those four
// marks become escapes too, e.g. "aZ09-_.~" gives "aZ%30%39%2D%5F%2E%7E". urlEncodeUtf8 must give
// exactly the Letters form.
TEST(PercentEncode, EveryByteOutsideTheKeptSetIsEscaped) {
  const struct {
    std::string text, unreserved, letters;
  } cases[] = {
      {"", "", ""},
      {"Ая", "%D0%90%D1%8F", "%D0%90%D1%8F"},
      {"\"", "%22", "%22"},
      {"\\", "%5C", "%5C"},
      {"12\\12.packbase", "12%5C12.packbase", "%31%32%5C%31%32%2Epackbase"},
      {"a&b=c", "a%26b%3Dc", "a%26b%3Dc"},
      {"+", "%2B", "%2B"},
      {"%", "%25", "%25"},
      {"a b", "a%20b", "a%20b"},
      {"5А", "5%D0%90", "%35%D0%90"},
      {"aZ09-_.~", "aZ09-_.~", "aZ%30%39%2D%5F%2E%7E"},
      {std::string("a\0b", 3), "a%00b", "a%00b"},
      {"\xFF", "%FF", "%FF"},
  };
  // Escapes use upper-case hex, and a multi-byte character is escaped byte by byte, so the two
  // Cyrillic letters give four escapes. The NUL case builds its std::string with an explicit
  // length of 3, so the zero byte is encoded rather than ending the text.
  for (const auto& c : cases) {
    EXPECT_EQ(PercentEncode(c.text), c.unreserved) << c.text;
    EXPECT_EQ(PercentEncode(c.text, KeptBytes::Letters), c.letters) << c.text;
    EXPECT_EQ(urlEncodeUtf8(c.text), c.letters) << c.text;
  }
}

// FormBody joins name=value pairs with '&' in the given order and encodes both sides with the
// default kept set. A '=' or '&' inside a name or value thus becomes %3D or %26 and cannot split a
// pair, a space becomes %20 rather than '+', and an empty list gives an empty body.
TEST(PercentEncode, FormBodyEncodesNamesAndValues) {
  EXPECT_EQ(FormBody({}), "");
  EXPECT_EQ(FormBody({{"data", "{\"a\":\"б в\"}"}, {"saveonly", "1"}, {"x=y", "&"}}),
            "data=%7B%22a%22%3A%22%D0%B1%20%D0%B2%22%7D&saveonly=1&x%3Dy=%26");
}

// Each part opens with "--" and the boundary, then a Content-Disposition and a Content-Type
// header, a blank line, and the file bytes as they are. The body closes with "--boundary--". The
// first file shows the defaults used when nothing is set: field "file" and
// application/octet-stream.
TEST(Multipart, OnePartPerFileBetweenBoundaries) {
  FilePart first;
  first.fileName = "12\\12.packbase";
  // The length 8 keeps the NUL, and the bytes also hold a line break followed by dashes; all of it
  // must be copied into the body unchanged.
  first.bytes = std::string("PK\0\r\n--x", 8);
  FilePart second;
  second.field = "extra";
  second.fileName = "a\"b\r\nc.png";  // a quote or a line break would end the header early
  second.contentType = "image";
  second.bytes = "";
  const MultipartBody m = BuildMultipart({first, second});

  const std::string prefix = "multipart/form-data; boundary=";
  // rfind with a start position of 0 returns 0 only when the content type begins with the prefix.
  ASSERT_EQ(m.contentType.rfind(prefix, 0), 0u) << m.contentType;
  const std::string b = m.contentType.substr(prefix.size());
  // The boundary must be longer than 20 characters and free of space, quote, CR, LF and semicolon,
  // so it can stand unquoted in the header.
  ASSERT_GT(b.size(), 20u);
  EXPECT_EQ(b.find_first_of(" \"\r\n;"), std::string::npos) << b;
  // Backslashes in the first file name stay as they are, while the quote and CR LF are dropped
  // from the second, leaving "abc.png". The empty second file still gets the blank line after its
  // headers, followed by the CR LF that ends its part.
  EXPECT_EQ(m.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"12\\12.packbase\"\r\n" +
                        "Content-Type: application/octet-stream\r\n\r\n" + first.bytes + "\r\n" +
                        "--" + b + "\r\nContent-Disposition: form-data; name=\"extra\"; filename=\"abc.png\"\r\n" +
                        "Content-Type: image\r\n\r\n\r\n" + "--" + b + "--\r\n");
  // A second call must give a different content type, so the boundary is not a constant.
  EXPECT_NE(BuildMultipart({first}).contentType, m.contentType) << "the boundary is drawn anew";
}

// The scheme is matched without regard to case, while the host keeps its case. Surrounding spaces
// and line ends are trimmed, and a missing port becomes 80 or 443 by scheme. IPv6 brackets are
// removed from the host, and basePath always ends with a slash, e.g. "/lumora" becomes "/lumora/"
// and no path becomes "/".
TEST(ServerAddressParse, AcceptsHttpAndHttpsAddressesAndRefusesTheRest) {
  const struct {
    const char* url;
    const char* host;
    int port;
    const char* basePath;
    bool secure;
  } good[] = {
      {"http://localhost/", "localhost", 80, "/", false},
      {"http://10.0.0.5:8080", "10.0.0.5", 8080, "/", false},
      {"  http://school:81/ \r\n", "school", 81, "/", false},  // as manager.cfg may hold it
      {"HTTP://Host:8080/lumora", "Host", 8080, "/lumora/", false},
      {"http://[::1]:8081/", "::1", 8081, "/", false},
      {"https://school.example/", "school.example", 443, "/", true},
      {"HTTPS://school:8443/tests", "school", 8443, "/tests/", true},
      {"https://[::1]/", "::1", 443, "/", true},
  };
  for (const auto& c : good) {
    ServerAddress a;
    std::string error;
    ASSERT_TRUE(ParseServerAddress(c.url, a, error)) << c.url << ": " << error;
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
    EXPECT_EQ(a.basePath, c.basePath) << c.url;
    EXPECT_EQ(a.secure, c.secure) << c.url;
  }
  // Refused: no host, no scheme or a scheme other than http and https, a port of 0 or above 65535,
  // a port that is empty or not plain digits (a letter o, a plus sign), and a bracket left open or
  // followed by text.
  const char* bad[] = {"https://", "https://:443/", "ftp://school/", "school:8080", "http://", "http://:80/",
                       "http://x:0/", "http://x:65536/", "http://x:8o/", "http://x:/", "http://x:+80/",
                       "http://[::1/", "http://[::1]x/", ""};
  for (const char* url : bad) {
    ServerAddress a;
    // The preset host shows that a refused address leaves the output untouched rather than half
    // filled.
    a.host = "kept";
    std::string error;
    EXPECT_FALSE(ParseServerAddress(url, a, error)) << url;
    EXPECT_FALSE(error.empty()) << url;
    EXPECT_EQ(a.host, "kept") << url;
  }
  ServerAddress a;
  std::string error;
  ParseServerAddress("ftp://school/", a, error);
  EXPECT_NE(error.find("https://"), std::string::npos) << "the error names what is accepted: " << error;
}

// A transport failure passes through with its error text, and HTTP 403 and 429 become AccessDenied
// and Throttled. The 404 and 500 cases become HttpStatus whatever the body, even "OK". On 200 the
// body decides: a leading "ERROR" gives ServerError, and "MSG" followed by a space and text gives
// ServerMessage, while "MSGBOX" does not. Anything else is None.
TEST(CheckReply, SortsRepliesByWhatTheCallerMustDo) {
  // The UTF-8 byte order mark before "MSG" must not stop the message from being recognised.
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    Failure transport;
    int status;
    std::string body;
    Failure expected;
    std::string error;  // a piece the error line holds
  } cases[] = {
      {Failure::NoConnection, 0, "", Failure::NoConnection, "refused"},
      {Failure::TimedOut, 0, "", Failure::TimedOut, "refused"},
      {Failure::None, 403, "ERROR - access denied", Failure::AccessDenied, "access denied"},
      {Failure::None, 429, "ERROR - too many wrong keys, try again later", Failure::Throttled, "too many"},
      {Failure::None, 404, "", Failure::HttpStatus, "HTTP 404"},
      {Failure::None, 500, "OK", Failure::HttpStatus, "HTTP 500"},
      {Failure::None, 200, "ERROR", Failure::ServerError, "ERROR"},
      {Failure::None, 200, "ERROR - not all parameters set", Failure::ServerError, "not all parameters"},
      {Failure::None, 200, bom + "MSG Неверный пароль\r\n", Failure::ServerMessage, "Неверный пароль"},
      {Failure::None, 200, "MSG Сеанс закрыт", Failure::ServerMessage, "Сеанс закрыт"},
      {Failure::None, 200, "OK", Failure::None, ""},
      {Failure::None, 200, "MSGBOX", Failure::None, ""},
      {Failure::None, 200, "{\"name\":\"groups\"}\r\n[]", Failure::None, ""},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.failure = c.transport;
    // Only transport failures get an error text, and its "refused" piece is what the first two
    // cases look for, so CheckReply must carry that text into its error.
    if (c.transport != Failure::None) r.error = "cannot connect: refused";
    r.status = c.status;
    r.body = c.body;
    std::string error;
    EXPECT_EQ(CheckReply(r, error), c.expected) << c.status << " " << c.body;
    // For None cases c.error is empty and find("") returns 0, so this check always passes there;
    // the next check is what proves the error stays empty.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (c.expected == Failure::None) {
      EXPECT_EQ(error, "");
    }
  }
}

// The order is fixed: table, action, id, code=0, then data. Names and data use the Letters kept
// set, which is why the digit 5 in "5А" becomes %35. The id is written in plain decimal, and
// 9007199254740993 lies above the range where every integer fits a double exactly, so it must come
// out digit for digit.
TEST(ActionCommand, TargetKeepsTheAdministratorProgramsOrderAndEncoding) {
  EXPECT_EQ(actionTarget("groups", "insert", -1, "[{\"name\":\"5А\"}]"),
            "action.cmd?table=groups&action=insert&id=-1&code=0&data=%5B%7B%22name%22%3A%22%35%D0%90%22%7D%5D");
  EXPECT_EQ(actionTarget("users", "select", 12, ""), "action.cmd?table=users&action=select&id=12&code=0&data=");
  EXPECT_EQ(actionTarget("a&b", "x=y", 9007199254740993, ""),
            "action.cmd?table=a%26b&action=x%3Dy&id=9007199254740993&code=0&data=");
}

// Builds a received reply with only the status and the body set; the status is 200 unless one is
// given.
HttpResponse Received(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// readActionReply checks the reply, reads its first line as the reply record (name, dType,
// columns, data), and keeps the rest of the body unchanged as payload.
TEST(ActionCommand, RepliesAreReadIntoTheReplyRecord) {
  const std::string list =
      "{\"name\":\"groups\",\"dType\":\"table\",\"columns\":[{\"field\":\"num\",\"capt\":\"№ п/п\",\"width\":50},"
      "{\"field\":\"name\",\"capt\":\"Класс\",\"width\":200}],\"data\":\"\"}\r\n[{\"id\":\"3\",\"name\":\"7А\"}]";
  const ActionReply rows = readActionReply(Received(list), "groups");
  ASSERT_TRUE(rows.ok()) << rows.error;
  EXPECT_EQ(rows.record.dType, "table");
  ASSERT_EQ(rows.record.columns.size(), 2u);
  EXPECT_EQ(rows.record.columns[1].field, "name");
  EXPECT_EQ(rows.record.columns[1].width, 200);
  EXPECT_EQ(rows.payload, "[{\"id\":\"3\",\"name\":\"7А\"}]");
  EXPECT_FALSE(rows.changed());

  // Where the status lands differs by table: in data, or the payload's first line.
  const struct {
    std::string body;
    std::string status;
    bool changed;
  } changes[] = {
      {"{\"name\":\"groups\",\"dType\":\"message\",\"columns\":[],\"data\":\"OK\"}\r\n", "OK", true},
      {"{\"name\":\"groups\",\"dType\":\"message\",\"columns\":[],\"data\":\"OK 17\"}\r\n", "OK 17", true},
      {"{\"name\":\"groups\",\"dType\":\"message\",\"columns\":[],\"data\":\"\"}\r\nOK", "OK", true},
      {"{\"name\":\"groups\",\"dType\":\"message\",\"columns\":[],\"data\":\"ERROR\"}\r\n", "ERROR", false},
      {"{\"name\":\"groups\",\"dType\":\"message\",\"columns\":[],\"data\":\"\"}\r\nERROR", "ERROR", false},
      {"{\"name\":\"groups\",\"dType\":\"message\",\"columns\":[],\"data\":\"OKAY\"}\r\n", "OKAY", false},
  };
  // When data is empty, the first payload line is taken as the status, so either place ends up in
  // record.data. changed() is then true for "OK" and "OK 17" but not for "OKAY" or "ERROR".
  for (const auto& c : changes) {
    const ActionReply r = readActionReply(Received(c.body), "groups");
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error;
    EXPECT_EQ(r.record.data, c.status) << c.body;
    EXPECT_EQ(r.changed(), c.changed) << c.body;
  }

  // The groups list asked for as "users" is BadReply because the record names another table; so
  // are an empty body and an HTML page. An "ERROR" body and a 403 keep the kind CheckReply gives
  // them.
  const struct {
    HttpResponse response;
    Failure failure;
  } failures[] = {
      {Received(list), Failure::BadReply},  // read for another table below
      {Received(""), Failure::BadReply},
      {Received("<html>Not found</html>"), Failure::BadReply},
      {Received("ERROR"), Failure::ServerError},
      {Received("ERROR - access denied", 403), Failure::AccessDenied},
  };
  for (const auto& c : failures) {
    const ActionReply r = readActionReply(c.response, "users");
    EXPECT_EQ(r.failure, c.failure) << c.response.body;
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.record.name, "") << "a failed reply leaves no record";
  }
}

// A refusal for too many wrong keys says how long to wait, in whole seconds.
TEST(ActionCommand, ThrottledReplyCarriesTheWait) {
  // The header is read as whole seconds after trimming spaces. A negative value, an HTTP date, or
  // no header at all leaves retryAfterSeconds at 0.
  const struct {
    std::string header;
    int seconds;
  } cases[] = {{"300", 300}, {" 7 ", 7}, {"0", 0}, {"-5", 0}, {"Wed, 21 Oct 2015 07:28:00 GMT", 0}, {"", 0}};
  for (const auto& c : cases) {
    HttpResponse r = Received("ERROR - too many wrong keys, try again later", 429);
    if (!c.header.empty()) r.headers.emplace_back("retry-after", c.header);
    const ActionReply reply = readActionReply(r, "groups");
    EXPECT_EQ(reply.failure, Failure::Throttled) << c.header;
    EXPECT_EQ(reply.retryAfterSeconds, c.seconds) << c.header;
  }
}

// Only "OK", exactly one space, and decimal digits giving a value above zero yield an id. A
// doubled space, lower-case "ok", trailing letters, zero or a minus sign are refused.
TEST(ActionCommand, NewRowIdOnlyFromOkAndAPositiveInteger) {
  const struct {
    const char* status;
    bool ok;
    std::int64_t id;
  } cases[] = {{"OK 17", true, 17}, {"OK 9007199254740993", true, 9007199254740993},
               {"OK", false, 0},    {"OK 0", false, 0},
               {"OK -3", false, 0}, {"OK 12x", false, 0},
               {"ok 5", false, 0},  {"OK  5", false, 0},
               {"ERROR", false, 0}, {"", false, 0}};
  for (const auto& c : cases) {
    // Starting from -99 shows that a refused status leaves id unwritten.
    std::int64_t id = -99;
    EXPECT_EQ(newRowId(c.status, id), c.ok) << c.status;
    EXPECT_EQ(id, c.ok ? c.id : -99) << c.status;
  }
}

}  // namespace
}  // namespace lumora::protocol
