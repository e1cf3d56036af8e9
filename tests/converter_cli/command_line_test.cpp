// The built kvxConverter as a school's IT person runs it: a document of
// every task kind converted into a .packbase that kvxbase reads and a real
// kvxServer installs and hands to a pupil; and the command line's exit
// codes, password handling and report on small text documents.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/QuestionBase.h"
#include "records/CatalogueRecords.h"
#include "protocol/AdminClient.h"
#include "tools/demo/LocalServer.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content; a write error is not reported.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct RunResult {
  // Stays -1 when popen fails or the process did not exit normally.
  int code = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Wraps in single quotes for the shell, and each quote inside becomes '\'' (close, escaped
  // quote, reopen). For example, it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id and a counter keep parallel test processes, and successive tests in one
    // process, out of each other's folders. remove_all clears leftovers from an earlier run.
    dir = fs::temp_directory_path() / ("lumora_cli_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }

  // Runs a program with arguments, stdin from the given text.
  RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
    // Stdin always comes from a file, an empty one when no input is given, so the program never
    // waits on a terminal.
    WriteFile(dir / "stdin", input);
    std::string cmd = Quote(program);
    for (const auto& a : args) cmd += " " + Quote(a);
    const fs::path err = dir / "stderr";
    // The office profile seed stays inside the test's folder.
    cmd = "XDG_CACHE_HOME=" + Quote((dir / "cache").string()) + " " + cmd + " <" + Quote((dir / "stdin").string()) +
          " 2>" + Quote(err.string());
    RunResult r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int status = pclose(pipe);
    // An exit code only for a normal exit; a process ended by a signal gives -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after pclose, when the process has finished writing stderr.
    r.err = ReadFile(err);
    return r;
  }
  RunResult converter(const std::vector<std::string>& args, const std::string& input = {}) {
    return run(KVXCONVERTER, args, input);
  }

  fs::path dir;
};

// Task 2 has no starred option and is the one the converter reports and leaves out.
const std::string kTwoTasks = "1. Хороший\nA)* да\nB) нет\n2. Без отметки\nA) x\nB) y\n";

// The administrator's side of the server through the protocol client; every
// failure ends the test with the server's answer.
class ServerAdmin {
 public:
  explicit ServerAdmin(int port)
      : client_(lumora::protocol::ServerAddress{"127.0.0.1", static_cast<std::uint16_t>(port), "/"}) {}

  void installBase(const std::string& name, const std::string& bytes) const {
    // Installs only after the upload succeeded; a failure in either step throws with the server's
    // error.
    lumora::protocol::Outcome done = client_.uploadFile(name, bytes);
    if (done.ok()) done = client_.installBase(name);
    if (!done.ok()) throw std::runtime_error(done.error);
  }
  std::string insert(const std::string& table, const nlohmann::json& change) const {
    // Sends one change as a one-element JSON array with id -1. It throws unless the server reports
    // a change, and returns the record data that newRowId parses.
    const auto r = client_.action(table, "insert", -1, nlohmann::json::array({change}).dump());
    if (!r.ok() || !r.changed()) throw std::runtime_error(table + " insert: " + r.error + r.record.data);
    return r.record.data;
  }
  std::int64_t insertWithId(const std::string& table, const nlohmann::json& change) const {
    std::int64_t id = 0;
    const std::string status = insert(table, change);
    if (!lumora::protocol::newRowId(status, id)) throw std::runtime_error(table + " insert gave " + status);
    return id;
  }
  nlohmann::json select(const std::string& table, const std::string& id = {}) const {
    // An empty id selects with -1; otherwise stoll parses the id and throws on non-numeric text.
    const auto r = client_.action(table, "select", id.empty() ? -1 : std::stoll(id));
    // Parsed without exceptions. A bad payload becomes a discarded value that is_array rejects, so
    // the thrown message carries the raw payload.
    nlohmann::json rows = nlohmann::json::parse(r.payload, nullptr, false);
    if (!r.ok() || !rows.is_array()) throw std::runtime_error(table + " select: " + r.error + r.payload);
    return rows;
  }
  lumora::protocol::HttpResponse get(const std::string& target) const { return client_.http().get(target); }

 private:
  lumora::protocol::AdminClient client_;
};

TEST_F(CommandLine, ExitCodesPasswordAndReport) {
  WriteFile(dir / "two.txt", kTwoTasks);
  WriteFile(dir / "good.txt", "1. Столица?\nRIG_ANS: Москва\n");
  const std::string out = (dir / "out").string();
  const std::vector<std::string> base = {"--out", out, "--subject", "Предмет", "--theme", "Тема"};
  // Appends the common output, subject and theme options to the mode arguments of each run.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), base.begin(), base.end());
    return args;
  };

  // An unrecognised task: left out, reported with its paragraph and reason.
  RunResult r = converter(with({"--convert", (dir / "two.txt").string()}), "пароль из stdin\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("задание 2 (абзац 4): не отмечен верный вариант"), std::string::npos) << r.out;
  std::unique_ptr<TQuestionBase> loaded;
  ASSERT_TRUE(LoadBase(loaded, out + "/two.packbase"));
  EXPECT_EQ(loaded->QuestionsCount(), 1);
  EXPECT_EQ(loaded->FInfo.password, PasswordHash("пароль из stdin"));

  // The same with --strict: exit 2 and nothing written for that document.
  fs::remove_all(out);
  // pw does not exist yet, so this run ends with code 1 before converting anything.
  r = converter(with({"--convert", "--strict", (dir / "two.txt").string(), (dir / "good.txt").string(),
                      "--password-file", (dir / "pw").string(), "--report", (dir / "report.txt").string()}));
  EXPECT_EQ(r.code, 1) << "a missing password file is an input error";
  // CRLF and a second line: only the first line, without the CR, becomes the password, as the
  // check on good.packbase shows.
  WriteFile(dir / "pw", "из файла\r\nвторая строка\n");
  r = converter(with({"--convert", "--strict", (dir / "two.txt").string(), (dir / "good.txt").string(),
                      "--password-file", (dir / "pw").string(), "--report", (dir / "report.txt").string()}));
  // With --strict and an unrecognised task the exit code is 2, stdout stays empty, and only that
  // document's base is missing.
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(out + "/two.packbase"));
  ASSERT_TRUE(LoadBase(loaded, out + "/good.packbase"));
  EXPECT_EQ(loaded->FInfo.password, PasswordHash("из файла"));
  const std::string report = ReadFile(dir / "report.txt");
  EXPECT_NE(report.find("Не распознано заданий: 1"), std::string::npos) << report;
  EXPECT_NE(report.find("База заданий не записана"), std::string::npos) << report;

  // A missing input is an input error; the other documents are still done.
  r = converter(with({"--convert", (dir / "good.txt").string(), (dir / "none.docx").string()}), "\n");
  // Code 1 for the missing file, although the comment above says good.txt is still converted.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("none.docx не найден"), std::string::npos) << r.out;

  // The password is never taken from the command line.
  fs::remove_all(out);
  r = converter(with({"--convert", (dir / "good.txt").string(), "--password", "secret"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;
  // Refused before any work, so the output folder is not even created.
  EXPECT_FALSE(fs::exists(out));

  // --analyse prints the summary and writes nothing.
  r = converter({"--analyse", (dir / "two.txt").string()});
  EXPECT_EQ(r.code, 0);
  // The summary counts only recognised tasks, one here, followed by each kind's count.
  EXPECT_NE(r.out.find("Количество заданий: 1\n  1 - один верный"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out));

  // Both modes at once: refused, nothing written.
  r = converter({"--convert", "--analyse", (dir / "two.txt").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("укажите один режим: --convert или --analyse"), std::string::npos) << r.err;
  r = converter({"--version"});
  EXPECT_EQ(r.code, 0);
  // rfind at position 0 checks that the output starts with the program name.
  EXPECT_EQ(r.out.rfind("kvxConverter ", 0), 0u);
}

// A document of all five kinds, through the converter, kvxbase and a real
// server, to the personal test a pupil receives.
TEST_F(CommandLine, ConvertedBaseIsInstalledAndServedToAPupil) {
  const std::string out = (dir / "out").string();
  WriteFile(dir / "pw", "учитель\n");
  // The docx fixture holds one task of each kind, and the password comes from a file.
  RunResult r = converter({"--convert", LUMORA_SOURCE_DIR "/tests/converter/fixtures/tasks-ru.docx", "--out", out,
                     "--subject", "География", "--theme", "Столицы", "--author", "Иванова А. П.", "--password-file",
                     (dir / "pw").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char* kind : {"один верный", "несколько верных", "последовательность", "соответствие",
                           "текстовый фрагмент"})
    EXPECT_NE(r.out.find(std::string("1 - ") + kind), std::string::npos) << kind << "\n" << r.out;
  const fs::path packbase = fs::path(out) / "tasks-ru.packbase";

  const RunResult shown = run(KVXBASE, {"show", packbase.string()});
  ASSERT_EQ(shown.code, 0) << shown.err;
  // kvxbase show prints the info fields in this order, with the password as its hash.
  EXPECT_NE(shown.out.find("subject: География\ntheme: Столицы\nauthor: Иванова А. П.\npassword: " +
                           PasswordHash("учитель")),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("questions: 5\n"), std::string::npos);
  // Formatting from the document is kept as HTML tags inside the starred option.
  EXPECT_NE(shown.out.find("B)* <b>Лондон</b>"), std::string::npos) << shown.out;

  std::unique_ptr<TQuestionBase> base;
  ASSERT_TRUE(LoadBase(base, packbase.string()));
  const std::string id = std::to_string(base->FInfo.id);
  // Expected to be exactly 36 characters, and used whole below as the file name of the one
  // picture.
  const std::string picture = base->GetImageList();
  ASSERT_EQ(picture.size(), 36u);

  // An installation laid out as `cmake --install` does.
  const fs::path root = dir / "root";
  // The folders of an installed server tree, all created empty before the server starts.
  for (const char* sub : {"bin", "bases", "clients", "resdata", "temporary", "html/results", "html/reports",
                          "html/images", "templates"})
    fs::create_directories(root / sub);
  // The same empty database is copied under both names the server tree uses.
  fs::copy_file(KVXSERVER_EMPTY_DBS, root / "bin" / "empty.dbs");
  fs::copy_file(KVXSERVER_EMPTY_DBS, root / "bin" / "database.dbs");
  fs::copy_file(LUMORA_SOURCE_DIR "/templates/result.html", root / "templates" / "result.html");

  // Runs the real kvxServer on this tree, with its log in the test folder, and port() tells where
  // it listens.
  demo::LocalServer server(KVXSERVER, root.string(), (dir / "server.log").string());
  server.start();
  const ServerAdmin admin(server.port());
  // Uploaded under the base id's name. Installing leaves the .jsc in bases and the picture as a
  // .jpg under html/images.
  admin.installBase(id + ".packbase", ReadFile(packbase));
  EXPECT_TRUE(fs::is_regular_file(root / "bases" / (id + ".jsc")));
  EXPECT_TRUE(fs::is_regular_file(root / "html" / "images" / (picture + ".jpg")));

  std::string baseRow;
  // Finds the bases row whose id_file mentions the id. The id may come back as a string or a
  // number, so both are read as text.
  for (const auto& row : admin.select("bases"))
    if (row.value("id_file", nlohmann::json()).dump().find(id) != std::string::npos)
      baseRow = row.at("id").is_string() ? row.at("id").get<std::string>() : row.at("id").dump();
  ASSERT_FALSE(baseRow.empty());

  lumora::TGroup group;
  group.name = "9Б";
  admin.insert("groups", group.AsJson());
  std::string groupId;
  // Keeps the last row's id, which is the group just inserted when the database started empty.
  for (const auto& row : admin.select("groups"))
    groupId = row.at("id").is_string() ? row.at("id").get<std::string>() : row.at("id").dump();
  lumora::TPupil pupil;
  pupil.fio = "Сидоров Пётр";
  pupil.id_group = std::stoi(groupId);
  pupil.pass = "555";
  pupil.passChanged = true;
  admin.insert("users", pupil.AsJson());
  std::string pupilId;
  // Selects the pupils of that group and keeps the last id, the pupil just inserted.
  for (const auto& row : admin.select("users", groupId))
    pupilId = row.at("id").is_string() ? row.at("id").get<std::string>() : row.at("id").dump();
  lumora::TTest test;
  test.subject = "География";
  test.time_limit = 10;
  test.version = 1;
  nlohmann::json testChange = test.AsJson();
  // Enabled on the JSON itself, after AsJson, so the test can be given out.
  testChange["enable"] = 1;
  const std::int64_t testId = admin.insertWithId("tests", testChange);
  lumora::TRule rule;
  rule.id_test = static_cast<std::int32_t>(testId);
  // The rule ties the test to the installed base's row and asks for all 5 of its questions.
  rule.id_base = std::stoi(baseRow);
  rule.quest_count = 5;
  rule.ball = 1;
  nlohmann::json ruleChange = rule.AsJson();
  // id_file is removed from the change before it is sent.
  ruleChange.erase("id_file");
  admin.insertWithId("test_rules", ruleChange);

  // Asks as the pupil, with the hash of the pupil's password, for the personal test.
  const lumora::protocol::HttpResponse reply = admin.get("/gettest.jsn?id_user=" + pupilId + "&id_test=" +
                                               std::to_string(testId) + "&pass=" + PasswordHash("555") +
                                               "&prepare=0");
  // Stopped as soon as the reply is in hand, before any assertion can return early.
  server.stop();
  ASSERT_EQ(reply.status, 200);
  // The body starts with a three-byte prefix that substr(3) strips before parsing.
  ASSERT_EQ(reply.body.rfind("\xEF\xBB\xBF", 0), 0u) << reply.body;
  const nlohmann::json personal = nlohmann::json::parse(reply.body.substr(3));
  ASSERT_EQ(personal.at("FQuestions").size(), 5u);
  std::set<std::string> kinds, texts;
  for (const auto& q : personal.at("FQuestions")) {
    kinds.insert(q.at("FQuestionType").get<std::string>());
    texts.insert(q.at("FQuestion").get<std::string>());
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"_Один", "_Несколько", "_Послед", "_Соотв", "_Текст"}));
  EXPECT_TRUE(texts.count("Столица Англии?"));
  bool pictureShown = false;
  // The picture reaches the pupil as an /images/ link inside one question's text.
  for (const auto& t : texts) pictureShown = pictureShown || t.find("/images/" + picture + ".jpg") != std::string::npos;
  EXPECT_TRUE(pictureShown);
}

}  // namespace
