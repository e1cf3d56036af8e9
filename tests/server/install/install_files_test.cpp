// The file endpoints through HTTP: folders and uploads into temporary/,
// downloads of installed bases, and request file names that try to leave
// their folder.
#include <filesystem>

#include "core/FileUtils.h"
#include "tests/server/install_fixture.h"
#include "server/store/Database.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

// Reads a whole file into a string without checking whether the read worked.
std::string fileBytes(const fs::path& p) {
  std::string bytes;
  lumora::ReadWholeFile(p.string(), bytes);
  return bytes;
}

// Every byte value, CR LF and lone dashes included, so that a parser that
// works on text or trims lines shows.
std::string awkwardBytes() {
  std::string bytes;
  // All 256 byte values, then blank lines and dash runs that look like multipart separators, must
  // survive an upload or download unchanged.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + "\r\n\r\n--\r\n-" + "\r\n";
}

TEST(InstallFiles, CreateDirMakesOneLevelAndLogs) {
  InstallServer s;
  // An empty or blank dirname answers "ERROR" before anything is logged.
  EXPECT_EQ(s.get("/createdir.cmd?dirname=").body, "ERROR");
  EXPECT_EQ(s.get("/createdir.cmd?dirname=%20%20").body, "ERROR");
  EXPECT_TRUE(s.log().empty()) << "an empty dirname logs nothing";

  // Only one level is made per request, so "a\b" fails while "a" is missing.
  EXPECT_EQ(s.get("/createdir.cmd?dirname=" + percentEncode("a\\b")).body, "ERROR") << "parent a is missing";
  EXPECT_FALSE(fs::exists(s.temporary() / "a"));

  EXPECT_EQ(s.get("/createdir.cmd?dirname=a").body, "OK");
  EXPECT_EQ(s.get("/createdir.cmd?dirname=" + percentEncode("a\\b")).body, "OK");
  EXPECT_TRUE(fs::is_directory(s.temporary() / "a" / "b"));
  EXPECT_EQ(s.get("/createdir.cmd?dirname=a").body, "OK") << "an existing folder is fine";

  const auto log = s.log();
  // Four log entries: the failed "a\b", then "a", "a\b" and "a" again. Each starts with the
  // message text and ends with CRLF and the reply.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("Создаем директорию ", 0), 0u);
  EXPECT_NE(log[0].find("\r\nERROR"), std::string::npos);
  EXPECT_NE(log[1].find("\r\nOK"), std::string::npos);
}

TEST(InstallFiles, UploadStoresOnlyTheFirstPartByteForByte) {
  InstallServer s;
  const std::string first = awkwardBytes();
  // Two parts are sent. Only the first part's bytes may be stored, and the quoted boundary in the
  // content type must be accepted.
  const std::string body = multipartBody({{"one.bin", first}, {"two.bin", "second part"}});
  const auto r = s.server().post("/uploadfile.cmd?filename=" + percentEncode("123\\123.packbase"), body,
                                 "multipart/form-data; boundary=\"" + kBoundary + "\"");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "OK");
  EXPECT_EQ(fileBytes(s.temporary() / "123" / "123.packbase"), first);

  // A second upload under the same name replaces the file.
  EXPECT_EQ(s.upload("123\\123.packbase", "").body, "OK");
  // An empty upload still leaves a file, just an empty one.
  EXPECT_EQ(fileBytes(s.temporary() / "123" / "123.packbase"), "");
  EXPECT_TRUE(fs::exists(s.temporary() / "123" / "123.packbase"));
}

TEST(InstallFiles, MalformedUploads) {
  struct Case {
    const char* what;
    std::string contentType;
    std::string body;
    int status;
    std::string reply;
  };
  const std::string type = "multipart/form-data; boundary=" + kBoundary;
  const std::string open = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"x\"\r\n\r\ncontent";
  // Two kinds of failure are expected. A body that is not multipart, or a part that never ends, is
  // refused with 200 "ERROR". A missing or empty boundary, no part start, or the end marker coming
  // first is malformed and gives 400 with an empty body.
  const std::vector<Case> cases = {
      {"not multipart", "application/octet-stream", multipartBody({{"x", "abc"}}), 200, "ERROR"},
      {"form-encoded", "application/x-www-form-urlencoded", "a=b", 200, "ERROR"},
      {"no boundary", "multipart/form-data", multipartBody({{"x", "abc"}}), 400, ""},
      {"empty boundary", "multipart/form-data; boundary=\"\"", multipartBody({{"x", "abc"}}), 400, ""},
      {"no part start", type, "just text\r\nwithout any boundary line\r\n", 400, ""},
      {"end marker first", type, "--" + kBoundary + "--\r\n" + multipartBody({{"x", "abc"}}), 400, ""},
      {"part never closed", type, open, 200, "ERROR"},
      {"headers never end", type, "--" + kBoundary + "\r\nContent-Disposition: form-data", 200, "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallServer s;
    const auto r = s.server().post("/uploadfile.cmd?filename=up.bin", c.body, c.contentType);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    // A malformed upload ends its connection; a refused one keeps it.
    EXPECT_EQ(r.header("connection") == "close", c.status == 400);
    // Neither kind may leave a file, not even a partial one.
    EXPECT_FALSE(fs::exists(s.temporary() / "up.bin")) << "a failed upload leaves no file";
  }
}

TEST(InstallFiles, FailedUploadKeepsTheEarlierFile) {
  InstallServer s;
  ASSERT_EQ(s.upload("keep.bin", "earlier").body, "OK");
  const std::string unclosed = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; "
                               "filename=\"x\"\r\n\r\nhalf a file";
  EXPECT_EQ(s.server()
                .post("/uploadfile.cmd?filename=keep.bin", unclosed, "multipart/form-data; boundary=" + kBoundary)
                .body,
            "ERROR");
  // The earlier file keeps its bytes, so a failed upload must not truncate the existing file
  // before the body is complete.
  EXPECT_EQ(fileBytes(s.temporary() / "keep.bin"), "earlier");
}

TEST(InstallFiles, GetBaseSendsTheInstalledFile) {
  InstallServer s;
  const std::string bytes = awkwardBytes();
  s.server().root().writeFile("bases/77.packbase", bytes);
  // The installed file comes back as raw bytes with status 200.
  const auto r = s.get("/getbase.cmd?filename=77.packbase&code=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, bytes);
  EXPECT_EQ(s.get("/getbase.cmd?filename=78.packbase&code=1").body, "ERROR");
  // An empty filename gives an empty body, not "ERROR".
  EXPECT_EQ(s.get("/getbase.cmd?filename=").body, "");
  // Nothing named "77" exists as a file under bases/, so the answer is "ERROR".
  EXPECT_EQ(s.get("/getbase.cmd?filename=77").body, "ERROR") << "a folder is no file";
}

// Names that would leave their folder: each endpoint answers "ERROR" and
// nothing outside (or inside) changes.
TEST(InstallFiles, HostileNamesAreRefusedWithoutEffect) {
  // The names climb with either separator, start at a root, carry a drive letter with or without a
  // separator, name the folder itself, double a separator, or reach from temporary/ into bases/.
  const std::vector<std::string> names = {
      "..",
      "..\\outside.txt",
      "../outside.txt",
      "a\\..\\..\\outside.txt",
      "a/../../outside.txt",
      "\\outside.txt",
      "/tmp/lumora-outside.txt",
      "C:\\outside.txt",
      "c:outside.txt",
      ".",
      "a\\\\b",
      "..\\bases\\1.jsc",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    InstallServer s;
    // A file outside both folders and an installed base inside bases/ give the snapshot both sides
    // to guard.
    s.server().root().writeFile("secret.txt", "secret");
    s.server().root().writeFile("bases/1.jsc", "installed");
    const auto before = snapshot(s.root());
    const std::string q = percentEncode(name);

    EXPECT_EQ(s.get("/createdir.cmd?dirname=" + q).body, "ERROR");
    EXPECT_EQ(s.upload(name, "payload").body, "ERROR");
    EXPECT_EQ(s.get("/installbase.cmd?filename=" + q).body, "ERROR");
    EXPECT_EQ(s.get("/installtest.cmd?id=-1&filename=" + q).body, "ERROR");
    EXPECT_EQ(s.get("/getbase.cmd?filename=" + q).body, "ERROR");
    // getbase.cmd reads from bases/, so this name would reach the server root.
    EXPECT_EQ(s.get("/getbase.cmd?filename=" + percentEncode("..\\secret.txt")).body, "ERROR");

    EXPECT_EQ(snapshot(s.root()), before);
    EXPECT_FALSE(fs::exists("/tmp/lumora-outside.txt"));
    // No failed install may have added a base or test row.
    EXPECT_EQ(lumora::test::countRows(s.db(), "bases"), 0);
    EXPECT_EQ(lumora::test::countRows(s.db(), "tests"), 0);
  }
}

// Links planted in bases/ or temporary/ that point outside: no endpoint
// reads, makes or writes anything through them.
TEST(InstallFiles, PlantedLinksLeadNowhereOutside) {
  // The links planted are file links at "77.packbase" in bases/ and "file.bin" in temporary/,
  // folder links in both folders, and the base's own picture folder as a link to outside.
  InstallServer s;
  const fs::path outside = s.root() / "outside";
  fs::create_directories(outside);
  s.server().root().writeFile("outside/secret.txt", "secret");
  const fs::path secret = outside / "secret.txt";
  fs::create_symlink(secret, s.bases() / "77.packbase");
  fs::create_symlink(outside, s.bases() / "linked");
  fs::create_symlink(outside, s.temporary() / "out");
  fs::create_symlink(secret, s.temporary() / "file.bin");
  auto base = pictureBase({"p.emf"});
  const std::string id = std::to_string(base->FInfo.id);
  // bases/<id> is where installBase puts the pictures, so a link there would send them outside.
  fs::create_symlink(outside, s.bases() / id);

  const struct {
    std::string target;
    std::string body;
  } cases[] = {
      {"/getbase.cmd?filename=77.packbase", "ERROR"},
      {"/getbase.cmd?filename=" + percentEncode("linked\\secret.txt"), "ERROR"},
      {"/createdir.cmd?dirname=" + percentEncode("out\\made"), "ERROR"},
      {"/installtest.cmd?id=-1&filename=" + percentEncode("out\\secret.txt"), "ERROR"},
      {"/installtest.cmd?id=-1&filename=file.bin", "ERROR"},
      {"/installbase.cmd?filename=file.bin", "ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.get(c.target).body, c.body) << c.target;
  EXPECT_EQ(s.upload("out\\up.bin", "payload").body, "ERROR");
  // The link at an uploaded name is replaced by the file, not written through.
  EXPECT_EQ(s.upload("file.bin", "payload").body, "OK");
  EXPECT_FALSE(fs::is_symlink(s.temporary() / "file.bin"));
  EXPECT_EQ(fileBytes(s.temporary() / "file.bin"), "payload");
  // A base whose picture folder is a planted link installs without its pictures.
  EXPECT_EQ(s.installBase(*base, {{"p.emf", "picture"}}).body, "OK");

  // The secret is unchanged and nothing new appeared in outside/, so no endpoint wrote through any
  // of the links.
  EXPECT_EQ(fileBytes(secret), "secret");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
}

}  // namespace
