// The browser client's endpoints through the real router and listener.
#include <optional>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "protocol/Encoding.h"
#include "server/access/AdminAccess.h"
#include "server/access/IniFile.h"
#include "server/commands/ResultCommands.h"
#include "server/endpoints/ListMemo.h"
#include "server/endpoints/BrowserEndpoints.h"
#include "server/sessions/Grading.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"
#include "server/store/Database.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

constexpr std::int64_t kStart = 1'700'000'000;
const std::string kBom = "\xEF\xBB\xBF";

std::string urlEncode(std::string_view text) { return lumora::protocol::PercentEncode(text); }

std::string msg(std::string_view text) { return kBom + "MSG " + std::string(text) + "\r\n"; }

class BrowserEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx().now = [this] { return clock.load(); };
    installTemplate(ctx());
    Catalogue cat{*db};
    group = cat.group("7А");
    pupil = cat.pupil("Иванов Иван", PasswordHash("123"), group);
    noPass = cat.pupil("Петрова Мария", std::nullopt, group);
    emptyPass = cat.pupil("Сидоров Олег", std::string(), group);
    source = sampleBase();
    baseRow = cat.base(ctx(), *source);
    test = cat.test("Контрольная", 10);
    cat.rule(test, baseRow, 5, 2);
    hidden = cat.test("Выключенный", 10, false, true, true, false);
    cat.rule(hidden, baseRow, 5, 2);
    cat.test("Без правил", 10);
    cat.markRule(0, 0, 100, "Оценка: [ОЦЕНКА]", "5");
  }

  ServerContext& ctx() { return server.context(); }
  // The session's saved sheet as the store holds it; empty when none.
  std::string savedSheet(std::int64_t n) {
    return selectRows(*db, "SELECT sheet FROM session_work WHERE id_session=?", {n}).value(0, "sheet");
  }
  std::string idArgs(std::int64_t user, std::int64_t testId) {
    return "id_user=" + std::to_string(user) + "&id_test=" + std::to_string(testId);
  }
  Response getTest(std::int64_t user, const std::string& pass, int prepare, std::int64_t testId = 0) {
    return server.get("/gettest.jsn?" + idArgs(user, testId ? testId : test) + "&pass=" + pass +
                      "&prepare=" + std::to_string(prepare));
  }
  // The personal test as the client reads it.
  nlohmann::json testDocument(const Response& r) {
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("cache-control"), "no-store") << "kept by a shared classroom browser";
    EXPECT_EQ(r.body.substr(0, 3), kBom);
    EXPECT_EQ(r.body.substr(r.body.size() - 2), "\r\n");
    const std::string doc = r.body.substr(3, r.body.size() - 5);
    for (char c : doc) EXPECT_GE(static_cast<unsigned char>(c), 32u) << "control character sent";
    return nlohmann::json::parse(doc);
  }
  Response sendSheet(const std::string& sheet, const std::string& saveonly) {
    return server.postForm("/getresult.jsn", "data=" + urlEncode(sheet) + "&saveonly=" + saveonly);
  }
  // The right answers come from the installed base: the test reply carries none.
  std::vector<SheetAnswer> rightAnswers(const nlohmann::json& doc) const {
    std::vector<SheetAnswer> out;
    int num = 1;
    for (const auto& q : doc["FQuestions"]) {
      const std::int64_t id = q["FQuestionID"];
      const TQuestion* original = nullptr;
      for (const auto& candidate : source->FQuestions)
        if (candidate->FQuestionID == id) original = candidate.get();
      EXPECT_NE(original, nullptr) << "question " << id << " is not from the base";
      if (!original) continue;
      const bool text = original->FQuestionType == kKindText;
      out.push_back({num++, text ? original->FVariants[0].value : original->FKey, id});
    }
    return out;
  }

  std::atomic<std::int64_t> clock{kStart};
  TempRoot dbRoot;
  std::unique_ptr<Database> db = makeCatalogue(dbRoot.path() / "database.dbs");
  TestServer server{{}, db.get()};
  std::int64_t group = 0, pupil = 0, noPass = 0, emptyPass = 0, baseRow = 0, test = 0, hidden = 0;
  std::unique_ptr<TQuestionBase> source;
  const std::string hash = PasswordHash("123");
};

TEST_F(BrowserEndpointsTest, ListsAndPasswordCheck) {
  const std::string g = std::to_string(group);
  auto groups = nlohmann::json::parse(server.get("/getgroups").body);
  EXPECT_EQ(groups, nlohmann::json::parse(R"([{"id":")" + g + R"(","name":"7А","deleted":"0"}])"));

  auto users = nlohmann::json::parse(server.get("/getusers.jsn?id_group=" + g).body);
  ASSERT_EQ(users.size(), 3u);
  std::map<std::string, std::string> pass;
  for (const auto& u : users) pass[u["fio"]] = u["pass"];
  EXPECT_EQ(pass, (std::map<std::string, std::string>{
                      {"Иванов Иван", "1"}, {"Петрова Мария", ""}, {"Сидоров Олег", ""}}));

  EXPECT_EQ(nlohmann::json::parse(server.get("/getuserinfo.jsn?id_user=" + std::to_string(pupil)).body),
            nlohmann::json::parse(R"([{"fio":"Иванов Иван","groupname":"7А"}])"));

  const Response tests = server.get("/gettests.jsn");
  EXPECT_EQ(tests.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(nlohmann::json::parse(tests.body),
            nlohmann::json::parse(R"([{"id":")" + std::to_string(test) +
                                  R"(","subject":"Контрольная","time_limit":"10","quest_count":"5"}])"));

  const struct {
    std::int64_t user;
    std::string pass;
    const char* res;
  } cases[] = {
      {pupil, hash, "1"},         {pupil, "", "0"},       {pupil, urlEncode("\" OR \"1\"=\"1"), "0"},
      {noPass, "", "1"},          {emptyPass, "", "1"},   {noPass, hash, "0"},
  };
  for (const auto& c : cases) {
    auto r = nlohmann::json::parse(
        server.get("/checkauth.jsn?id_user=" + std::to_string(c.user) + "&pass=" + c.pass).body);
    EXPECT_EQ(r, nlohmann::json::parse(std::string(R"([{"res":")") + c.res + R"("}])"))
        << c.user << " " << c.pass;
  }
}

TEST_F(BrowserEndpointsTest, WholePupilPath) {
  EXPECT_EQ(getTest(pupil, hash, 1).body, "OK");
  EXPECT_EQ(countRows(*db, "sessions"), 1);

  clock += 30;
  const nlohmann::json doc = testDocument(getTest(pupil, hash, 0));
  const auto& info = doc["FInfo"];
  const std::int64_t n = info["id_testing"], srs = info["srs"];
  EXPECT_EQ(info["time_limit"], 600 - 30);
  EXPECT_EQ(countRows(*db, "sessions"), 1);
  ASSERT_EQ(doc["FQuestions"].size(), 5u);
  // Keys and expected texts stay on the server: a pupil's browser never sees them.
  for (const auto& q : doc["FQuestions"]) {
    EXPECT_EQ(q["FKey"], "") << q["FQuestionType"];
    if (q["FQuestionType"] == "_Текст") {
      for (const auto& v : q["FVariants"]) EXPECT_EQ(v["value"], "");
    }
  }
  std::string texts;
  for (const auto& q : doc["FQuestions"]) texts += q["FQuestion"].get<std::string>() + "|";
  EXPECT_NE(texts.find(R"(<img src="/images/chart.jpg"  style="vertical-align: middle"/>)"), std::string::npos);
  EXPECT_NE(texts.find("Отметьтепростыечисла"), std::string::npos) << texts;

  const auto answers = rightAnswers(doc);
  const std::vector<SheetAnswer> first(answers.begin(), answers.begin() + 2);
  std::vector<SheetAnswer> second(answers.begin() + 1, answers.end());
  second[0].key = "0,";  // answered again: the later answer counts
  EXPECT_EQ(sendSheet(sheetJson(pupil, n, srs, first), "1").body, "OK");
  EXPECT_EQ(sendSheet(sheetJson(pupil, n, srs, second), "1").body, "OK");
  const auto saved = nlohmann::json::parse(savedSheet(n));
  ASSERT_EQ(saved["answers"].size(), 5u);
  for (const auto& a : saved["answers"])
    if (a["num"] == 2) {
      EXPECT_EQ(a["key"], "0,");
    }

  // A reload resumes with the saved answers.
  const nlohmann::json resumed = testDocument(getTest(pupil, hash, 0));
  EXPECT_EQ(resumed["FInfo"]["srs"], srs);
  EXPECT_EQ(nlohmann::json::parse(resumed["FInfo"]["userdata"].get<std::string>()), saved);

  const std::string address = sendSheet(sheetJson(pupil, n, srs, answers), "0").body;
  // The session number and 128 random bits: a classmate cannot guess it.
  EXPECT_TRUE(std::regex_match(address, std::regex("/results/" + std::to_string(n) + "-[0-9a-f]{32}\\.html")))
      << address;
  EXPECT_EQ(sendSheet(sheetJson(pupil, n, srs, answers), "0").body, address);
  EXPECT_EQ(countRows(*db, "results"), 1);
  EXPECT_EQ(countRows(*db, "sessions"), 0);

  const Response page = server.get(address);
  EXPECT_NE(page.body.find("Иванов Иван, 7А"), std::string::npos);
  EXPECT_NE(page.body.find("Оценка: 5"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<img alt="Рисунок" src="/images/chart.jpg")"), std::string::npos);
}

// A pupil who changes the number in the result address, or tries names,
// reads nobody else's page; the administrator still reads them all, and
// the pages of an earlier version (named by the bare number) too.
TEST_F(BrowserEndpointsTest, ResultPagesCannotBeGuessed) {
  // The test's requests come from this machine: trusted as the
  // administrator's only when asked to.
  const std::string key = "ключ администратора";
  server.root().writeFile("bin/server.ini", "[admin]\ntrust_loopback=0\n");
  ASSERT_TRUE(ReadIniFile(ctx().programDir + "server.ini", ctx().settings.ini));
  std::string error;
  ASSERT_TRUE(SetAdminKey(ctx().programDir, key, error)) << error;
  std::vector<std::string> addresses;
  for (std::int64_t user : {pupil, noPass}) {
    const nlohmann::json doc = testDocument(getTest(user, user == pupil ? hash : "", 0));
    const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
    addresses.push_back(sendSheet(sheetJson(user, n, srs, rightAnswers(doc)), "0").body);
    ASSERT_EQ(server.get(addresses.back()).status, 200) << addresses.back();
  }
  EXPECT_NE(addresses[0].substr(addresses[0].find('-')), addresses[1].substr(addresses[1].find('-')));
  const std::string first = addresses[0].substr(0, addresses[0].find('-'));  // "/results/<n>"
  server.root().writeFile("html/results/1.html", "<p>Иванов Иван: 5</p>");  // an upgraded installation's page
  const std::string guesses[] = {
      first + ".html",
      "/results/1.html",
      "/Results/1.html",
      "/results/./1.html",
      first + "-" + std::string(32, '0') + ".html",
      addresses[0].substr(0, addresses[0].size() - 6) + ".html",  // one digit short
      "/results/",
  };
  for (const std::string& target : guesses) {
    const Response r = server.get(target);
    EXPECT_TRUE(r.status == 404 || r.status == 403) << target << " " << r.status;
    EXPECT_EQ(r.body.find("Иванов"), std::string::npos) << target;
  }
  const Response old = server.get("/results/1.html", {{"X-Lumora-Key", key}});
  EXPECT_EQ(old.status, 200);
  EXPECT_NE(old.body.find("Иванов Иван: 5"), std::string::npos);
}

// With shuffling off the test keeps its order, but a sequence's items, and
// a matching question's right-hand column, are drawn afresh for every test:
// any order, the key's own as often as any other (avoiding it would give a
// two-item question away). Grading goes by ids, whatever the order sent.
// A base lettered in Cyrillic gives its tests Cyrillic letters on the
// pupil's page (the test reply says so) and on the result page; a test that
// also draws from a Latin base, or from older bases, stays Latin.
TEST_F(BrowserEndpointsTest, CyrillicLettersTravelWithTheTest) {
  auto base = std::make_unique<TQuestionBase>();
  base->SetInfo("Химия", "Металлы", "", 0);
  base->FInfo.letters = std::string(kLettersCyrillic);
  auto one = makeQuestion(kKindOne, "Щелочной металл?", {{"Железо", 0}, {"Калий", 0}, {"Медь", 0}});
  one->SetKey(variantIds(*one, {1}));
  const std::string key = one->FKey;
  base->addQuestion(std::move(one));
  Catalogue cat{*db};
  const std::int64_t cyrillicBase = cat.base(ctx(), *base);
  const std::int64_t cyrillic = cat.test("Металлы", 10);
  cat.rule(cyrillic, cyrillicBase, 1, 1);
  const std::int64_t mixed = cat.test("Смешанный", 10);
  cat.rule(mixed, cyrillicBase, 1, 1);
  cat.rule(mixed, baseRow, 1, 1);

  const nlohmann::json doc = testDocument(getTest(noPass, "", 0, cyrillic));
  EXPECT_EQ(doc["FInfo"].value("letters", ""), "cyrillic");
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  const std::string address =
      sendSheet(sheetJson(noPass, n, srs, {{1, key, doc["FQuestions"][0]["FQuestionID"].get<std::int64_t>()}}), "0").body;
  ASSERT_EQ(address.rfind("/results/", 0), 0u) << address;
  const std::string page = server.get(address).body;
  EXPECT_NE(page.find("<span class=\"res-mark\">Б</span> Калий"), std::string::npos) << page;
  EXPECT_EQ(page.find("<span class=\"res-mark\">B</span>"), std::string::npos) << page;

  EXPECT_FALSE(testDocument(getTest(noPass, "", 0, mixed))["FInfo"].contains("letters"));
  EXPECT_FALSE(testDocument(getTest(pupil, hash, 0))["FInfo"].contains("letters"));
}

TEST_F(BrowserEndpointsTest, OrderedItemsArriveInAnyOrderTheKeysOwnIncluded) {
  auto base = std::make_unique<TQuestionBase>();
  base->SetInfo("История", "Даты", "", 0);
  auto seq = makeQuestion(kKindSequence, "По порядку", {{"I", 0}, {"II", 0}});
  seq->SetKey(variantIds(*seq, {0, 1}));
  auto match = makeQuestion(kKindMatch, "Пары", {{"a", 0}, {"b", 0}, {"A", 1}, {"B", 1}});
  const auto id = [&](int p) { return std::to_string(match->FVariants[static_cast<std::size_t>(p)].id); };
  match->SetKey(id(0) + "=" + id(2) + "," + id(1) + "=" + id(3) + ",");
  const std::string seqKey = seq->FKey;
  const std::vector<std::string> diagonal = {id(2), id(3)};
  base->addQuestion(std::move(seq));
  base->addQuestion(std::move(match));
  Catalogue cat{*db};
  const std::int64_t ordered = cat.test("Даты", 10, false);
  cat.rule(ordered, cat.base(ctx(), *base), 2, 1);

  std::map<std::string, int> sequences, columns;
  for (int i = 0; i < 100; ++i) {
    const nlohmann::json doc = testDocument(
        server.get("/gettest.jsn?" + idArgs(pupil, ordered) + "&pass=" + hash + "&prepare=0"));
    ASSERT_EQ(doc["FQuestions"].size(), 2u);
    std::string sent;
    for (const auto& v : doc["FQuestions"][0]["FVariants"]) sent += std::to_string(v["id"].get<std::int64_t>()) + ",";
    ++sequences[sent == seqKey ? "key" : "other"];
    std::vector<std::string> right;
    for (const auto& v : doc["FQuestions"][1]["FVariants"])
      if (v["index"] != 0) right.push_back(std::to_string(v["id"].get<std::int64_t>()));
    ++columns[right == diagonal ? "key" : "other"];

    // The stored test and the grading agree with what was sent.
    if (i == 99) {
      const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
      const std::string address =
          sendSheet(sheetJson(pupil, n, srs, {{1, seqKey}, {2, base->FQuestions[1]->FKey}}), "0").body;
      ASSERT_EQ(address.rfind("/results/", 0), 0u) << address;
      EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT ball, maxball FROM results"), 0, "ball"), "2");
    } else {
      std::string answer;
      ASSERT_TRUE(db->ExecSQL("DELETE FROM sessions", {}, answer));
    }
  }
  // Each way round about half the time; 25 is five standard deviations off.
  for (const auto* counts : {&sequences, &columns}) {
    EXPECT_GT((*counts).count("key") ? counts->at("key") : 0, 25);
    EXPECT_GT((*counts).count("other") ? counts->at("other") : 0, 25);
  }
}

TEST_F(BrowserEndpointsTest, MissingOrMalformedParameters) {
  const std::string ids = idArgs(pupil, test);
  const std::string sheet = urlEncode(sheetJson(pupil, 1, 1, {{1, "1,"}}));
  const std::string targets[] = {
      "/getusers.jsn",
      "/getusers.jsn?ID_GROUP=" + std::to_string(group),
      "/getusers.jsn?id_group=abc",
      "/getusers.jsn?id_group=" + urlEncode("1 OR 1=1"),
      "/getuserinfo.jsn?Id_User=" + std::to_string(pupil),
      "/checkauth.jsn?id_user=" + std::to_string(pupil),
      "/checkauth.jsn?id_user=" + std::to_string(pupil) + "&PASS=",
      "/gettest.jsn?" + ids + "&pass=" + hash,
      "/gettest.jsn?" + ids + "&pass=" + hash + "&prepare=x",
      "/gettest.jsn?id_user=" + std::to_string(pupil) + "&pass=" + hash + "&prepare=1",
      "/getresult.jsn?data=" + sheet,
      "/getresult.jsn?data=" + sheet + "&saveonly=1.0",
  };
  for (const auto& t : targets) EXPECT_EQ(server.get(t).body, "ERROR - not all parameters set") << t;
  EXPECT_EQ(countRows(*db, "sessions"), 0);
}

TEST_F(BrowserEndpointsTest, RefusalsAnswerMessagesAndLeaveNoTrace) {
  EXPECT_EQ(getTest(pupil, "", 0).body, msg("Неверный пароль"));
  EXPECT_EQ(getTest(pupil, PasswordHash("321"), 1).body, msg("Неверный пароль"));
  EXPECT_EQ(countRows(*db, "sessions"), 0);

  const nlohmann::json doc = testDocument(getTest(noPass, "", 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  const auto answers = rightAnswers(doc);
  for (const char* saveonly : {"1", "0"})
    EXPECT_EQ(sendSheet(sheetJson(noPass, n, srs + 1, answers), saveonly).body,
              msg("Запрос пришел не от того клиента"));
  EXPECT_EQ(savedSheet(n), "");
  EXPECT_EQ(sendSheet(sheetJson(noPass, n, srs, {}), "1").body,
            msg("Внимание! Сервер не отвечает на запросы, обратитесь к администратору"));
  // Not a sheet at all: the router's answer to a failed request.
  EXPECT_EQ(server.postForm("/getresult.jsn", "data=nonsense&saveonly=1").body,
            "MSG Ошибка обработки соединения");
  std::vector<SheetAnswer> fewer(answers.begin(), answers.end() - 1);
  EXPECT_EQ(sendSheet(sheetJson(noPass, n, srs, fewer), "0").body, msg("Не удалось проверить ответы"));
  EXPECT_EQ(countRows(*db, "sessions"), 1);
  EXPECT_EQ(countRows(*db, "results"), 0);
}

// Guessing a password or another pupil's session token: after a few wrong
// tries the pupil and the address wait ever longer (429), checked on a clock
// moved by hand; the right answer after the wait gets through at once.
TEST_F(BrowserEndpointsTest, GuessingWaitsEverLongerAndTheRightAnswerStillPasses) {
  auto steady = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  ctx().guards = std::make_shared<AccessGuards>([steady] { return *steady; });
  const auto later = [&](int seconds) { *steady += std::chrono::seconds(seconds); };
  const auto check = [&](std::int64_t user, const std::string& pass) {
    return server.get("/checkauth.jsn?id_user=" + std::to_string(user) + "&pass=" + pass);
  };
  const auto refused = [](const Response& r) {
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body.rfind("Слишком много неверных попыток. Повторите через ", 0), 0u) << r.body;
  };
  const std::string wrong = PasswordHash("999");

  for (int i = 0; i < 5; ++i) EXPECT_EQ(check(pupil, wrong).body, R"([{"res":"0"}])");
  EXPECT_EQ(getTest(pupil, wrong, 1).body, msg("Неверный пароль"));  // the sixth: a 1 s wait
  refused(check(pupil, hash));
  refused(getTest(pupil, hash, 1));
  // Another pupil at the same address is not held up.
  EXPECT_EQ(check(noPass, "").body, R"([{"res":"1"}])");
  later(1);
  EXPECT_EQ(check(pupil, wrong).body, R"([{"res":"0"}])");  // now 2 s
  later(1);
  refused(check(pupil, hash));
  later(1);
  EXPECT_EQ(check(pupil, hash).body, R"([{"res":"1"}])");
  EXPECT_EQ(getTest(pupil, wrong, 1).body, msg("Неверный пароль")) << "a success gives the free tries back";

  // Another pupil's session token.
  const nlohmann::json doc = testDocument(getTest(noPass, "", 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  const auto answers = rightAnswers(doc);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(sendSheet(sheetJson(noPass, n, srs + 1 + i, answers), "1").body, msg("Запрос пришел не от того клиента"));
  refused(sendSheet(sheetJson(noPass, n, srs, answers), "1"));
  later(1);
  EXPECT_EQ(sendSheet(sheetJson(noPass, n, srs, answers), "1").body, "OK");

  // Many pupils' passwords from one address: the address waits too, even
  // for a pupil who has no wrong try of his own.
  ctx().guards = std::make_shared<AccessGuards>([steady] { return *steady; });
  for (int user = 1000; user < 1020; ++user) EXPECT_EQ(check(user, wrong).status, 200);
  EXPECT_EQ(check(1020, wrong).status, 200);
  refused(check(noPass, ""));
}

// A classmate at another machine guesses a pupil's password and posts wrong
// tokens for his session: the classmate waits, the pupil with the right
// password and token is never held up.
TEST_F(BrowserEndpointsTest, AClassmatesWrongGuessesNeverLockAPupilOut) {
  const std::string classmate = "127.0.0.2";
  const nlohmann::json doc = testDocument(getTest(pupil, hash, 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  const auto answers = rightAnswers(doc);

  const std::string wrongPass = "/checkauth.jsn?id_user=" + std::to_string(pupil) + "&pass=" + PasswordHash("999");
  std::vector<int> statuses;
  for (int i = 0; i < 10; ++i) statuses.push_back(server.getFrom(classmate, wrongPass).status);
  EXPECT_EQ(statuses.back(), 429) << "the guessing machine waits";
  const auto form = [&](std::int64_t token, const char* saveonly) {
    return "data=" + urlEncode(sheetJson(pupil, n, token, answers)) + "&saveonly=" + saveonly;
  };
  statuses.clear();
  for (int i = 0; i < 30; ++i)
    statuses.push_back(server.postFormFrom(classmate, "/getresult.jsn", form(srs + 1 + i, i % 2 ? "1" : "0")).status);
  EXPECT_EQ(statuses.back(), 429);

  EXPECT_EQ(server.get("/checkauth.jsn?id_user=" + std::to_string(pupil) + "&pass=" + hash).body, R"([{"res":"1"}])");
  EXPECT_EQ(testDocument(getTest(pupil, hash, 0))["FInfo"]["srs"], srs);
  for (int save = 0; save < 3; ++save) EXPECT_EQ(server.postForm("/getresult.jsn", form(srs, "1")).body, "OK");
  const std::string address = server.postForm("/getresult.jsn", form(srs, "0")).body;
  EXPECT_EQ(address.rfind("/results/" + std::to_string(n) + "-", 0), 0u) << address;
  EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT ball, maxball FROM results"), 0, "ball"),
            lumora::rowValue(rows(*db, "SELECT ball, maxball FROM results"), 0, "maxball"));
  // Still waiting, though the pupil's own answers went through.
  EXPECT_EQ(server.getFrom(classmate, wrongPass).status, 429);
}

// A session the administrator closed, or one already graded, answers its
// result address to its owner alone, and a later save is refused aloud.
TEST_F(BrowserEndpointsTest, AnEndedSessionAnswersOnlyItsOwner) {
  const nlohmann::json doc = testDocument(getTest(noPass, "", 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  const auto answers = rightAnswers(doc);
  EXPECT_EQ(sendSheet(sheetJson(noPass, n, srs, {answers[0]}), "1").body, "OK");
  std::string error;
  ASSERT_TRUE(closeSession(ctx(), static_cast<std::int32_t>(n), error)) << error;
  ASSERT_EQ(countRows(*db, "results"), 1);
  const std::string ans = savedSheet(n);

  // A classmate walks the numbers with made-up tokens: no address, ever.
  for (std::int64_t token : {std::int64_t{0}, srs + 1, srs - 1}) {
    for (const char* saveonly : {"0", "1"}) {
      const Response r = server.postFormFrom(
          "127.0.0.2", "/getresult.jsn",
          "data=" + urlEncode(sheetJson(noPass, n, token, answers)) + "&saveonly=" + saveonly);
      EXPECT_EQ(r.body.find("/results/"), std::string::npos) << token << " " << r.body;
      EXPECT_NE(r.body, "OK");
    }
  }
  const std::string ended = msg("Тестирование завершено, ответы не приняты");
  EXPECT_EQ(sendSheet(sheetJson(noPass, n, srs, answers), "1").body, ended);
  EXPECT_EQ(savedSheet(n), ans) << "nothing stored";
  const std::string address = sendSheet(sheetJson(noPass, n, srs, answers), "0").body;
  EXPECT_EQ(address.rfind("/results/" + std::to_string(n) + "-", 0), 0u) << address;
  EXPECT_EQ(server.get(address).status, 200);
  EXPECT_EQ(countRows(*db, "results"), 1);

  // The same after the pupil's own final submission.
  const nlohmann::json next = testDocument(getTest(pupil, hash, 0));
  const std::int64_t m = next["FInfo"]["id_testing"], token = next["FInfo"]["srs"];
  const std::string own = sendSheet(sheetJson(pupil, m, token, rightAnswers(next)), "0").body;
  ASSERT_EQ(own.rfind("/results/", 0), 0u) << own;
  EXPECT_EQ(sendSheet(sheetJson(pupil, m, token, rightAnswers(next)), "1").body, ended);
  EXPECT_EQ(sendSheet(sheetJson(pupil, m, token + 1, rightAnswers(next)), "0").body.find("/results/"),
            std::string::npos);
  EXPECT_EQ(sendSheet(sheetJson(pupil, m, token, rightAnswers(next)), "0").body, own);
}

// A free-text answer longer than the page lets a pupil type is refused with
// a message, in a save and in the final submission, and nothing is kept.
TEST_F(BrowserEndpointsTest, OverlongAnswersAreRefused) {
  const nlohmann::json doc = testDocument(getTest(pupil, hash, 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  auto answers = rightAnswers(doc);
  std::size_t text = 0;
  while (doc["FQuestions"][text]["FQuestionType"] != "_Текст") ++text;
  const std::string tooLong = msg("Слишком длинный ответ (больше 1000 знаков), ответы не приняты");
  const struct {
    std::string key;
    bool accepted;
  } cases[] = {
      {std::string(1001, 'x'), false},
      {[] { std::string s; for (int i = 0; i < 500; ++i) s += "<a"; return s; }() + "!", false},
      {std::string(1024 * 1024, '&'), false},
      {std::string(1000 - 6, 'a') + "Москва", true},  // counted in characters, not bytes
  };
  for (const auto& c : cases) {
    answers[text].key = c.key;
    for (const char* saveonly : {"1", "0"}) {
      const Response r = sendSheet(sheetJson(pupil, n, srs, answers), saveonly);
      if (c.accepted) {
        EXPECT_TRUE(r.body == "OK" || r.body.rfind("/results/", 0) == 0) << r.body;
      } else {
        EXPECT_EQ(r.body, tooLong) << c.key.size();
      }
    }
    if (!c.accepted) {
      EXPECT_EQ(countRows(*db, "results"), 0);
      EXPECT_EQ(savedSheet(n).find(c.key.substr(0, 100)), std::string::npos);
    }
  }
}

// A pupil's typed answer is text on the teacher's pages: the served result
// page and report carry it escaped, with no element made from it.
TEST_F(BrowserEndpointsTest, TypedAnswerIsNeverMarkupOnTheServedPages) {
  const nlohmann::json doc = testDocument(getTest(pupil, hash, 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  auto answers = rightAnswers(doc);
  const std::string typed = "[img]x\" onerror=\"fetch('/action.cmd?cmd=addgroup')//[/img]";
  int textQuestions = 0;
  for (std::size_t i = 0; i < answers.size(); ++i)
    if (doc["FQuestions"][i]["FQuestionType"] == "_Текст") {
      answers[i].key = typed;
      ++textQuestions;
    }
  ASSERT_EQ(textQuestions, 1);
  const std::string address = sendSheet(sheetJson(pupil, n, srs, answers), "0").body;
  ASSERT_EQ(address.rfind("/results/" + std::to_string(n) + "-", 0), 0u) << address;
  for (const std::string& target : {address, "/reports/" + std::to_string(n) + ".html"}) {
    const Response page = server.get(target);
    EXPECT_EQ(page.body.find("onerror=\""), std::string::npos) << target;
    EXPECT_EQ(page.body.find("<img src=\"/images/x"), std::string::npos) << target;
    EXPECT_NE(page.body.find("&#91;img]x&quot; onerror=&quot;fetch("), std::string::npos) << target;
    // The question's own picture is still shown.
    EXPECT_NE(page.body.find(R"(<img alt="Рисунок" src="/images/chart.jpg")"), std::string::npos) << target;
  }
}

TEST_F(BrowserEndpointsTest, SwitchedOffTestsAndDeletedPupilsGetNoTest) {
  EXPECT_EQ(getTest(pupil, hash, 0, hidden).body, msg("Тест недоступен"));
  EXPECT_EQ(getTest(pupil, hash, 1, hidden).body, msg("Тест недоступен"));
  std::string answer;
  db->ExecSQL("UPDATE users SET deleted=1 WHERE id=?", {noPass}, answer);
  EXPECT_EQ(getTest(noPass, "", 0).body, msg("Ученик удален из списка"));
  EXPECT_EQ(countRows(*db, "sessions"), 0);
}

// Saves that were not written answer a message, so the browser keeps the
// answers and tries again; a test that could not be written is not given.
TEST_F(BrowserEndpointsTest, FailedWritesAnswerMessages) {
  // The store refuses the personal test, then the sheet, as a full disk would.
  RefuseWrites(*db, "refuse", "INSERT", "session_work");
  EXPECT_EQ(getTest(pupil, hash, 1).body,
            msg("Внимание: не удалось записать тест на сервере\r\n\r\n"
                "Если сообщение будет повторяться - сообщите администратору"));
  EXPECT_EQ(countRows(*db, "sessions"), 0);

  AllowWrites(*db, "refuse", "session_work");

  const nlohmann::json doc = testDocument(getTest(pupil, hash, 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  RefuseWrites(*db, "refuse_sheet", "UPDATE", "session_work");
  EXPECT_EQ(sendSheet(sheetJson(pupil, n, srs, rightAnswers(doc)), "1").body,
            msg("Не удалось сохранить ответы на сервере, попробуйте еще раз"));
}

// After the time and its grace a save is refused, but the final submission
// still gives the pupil a result, from the answers saved in time.
TEST_F(BrowserEndpointsTest, LateSheetsAreNotCountedButStillGraded) {
  const nlohmann::json doc = testDocument(getTest(pupil, hash, 0));
  const std::int64_t n = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  const auto answers = rightAnswers(doc);
  EXPECT_EQ(sendSheet(sheetJson(pupil, n, srs, {answers[0]}), "1").body, "OK");
  clock += 600 + 31;
  EXPECT_EQ(sendSheet(sheetJson(pupil, n, srs, answers), "1").body,
            msg("Время тестирования истекло, ответы не приняты"));
  EXPECT_EQ(sendSheet(sheetJson(pupil, n, srs, answers), "0").body.rfind("/results/" + std::to_string(n) + "-", 0),
            0u);
  EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT ball FROM results"), 0, "ball"), "2");
}

TEST_F(BrowserEndpointsTest, MissingBaseFileOpensNoSession) {
  fs::remove(ctx().basesDir + std::to_string(source->FInfo.id) + ".jsc");
  EXPECT_EQ(getTest(pupil, hash, 0).body,
            msg("Внимание: тест не может быть сформирован, повреждены базы заданий\r\n\r\n"
                "Если сообщение будет повторяться - сообщите администратору"));
  EXPECT_EQ(countRows(*db, "sessions"), 0);
}

}  // namespace

// A test's attempt limit counts graded attempts per pupil: the session in
// progress always resumes, a further one is refused once the limit is used,
// and 0 limits nothing.
TEST_F(BrowserEndpointsTest, AttemptLimitRefusesOnlyANewAttemptBeyondIt) {
  const struct {
    int limit;
    std::int64_t user;
    std::string pass;
    bool secondAllowed;
  } cases[] = {{0, pupil, hash, true}, {1, noPass, "", false}, {2, emptyPass, "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string answer;
    ASSERT_TRUE(db->ExecSQL("UPDATE tests SET attempt_limit=? WHERE id=?", {std::int64_t{c.limit}, test}, answer))
        << answer;
    const nlohmann::json first = testDocument(getTest(c.user, c.pass, 0));
    const std::int64_t n = first["FInfo"]["id_testing"], srs = first["FInfo"]["srs"];
    // A reload in the middle of the attempt is the same attempt.
    EXPECT_EQ(testDocument(getTest(c.user, c.pass, 0))["FInfo"]["srs"], srs);
    const std::string address = sendSheet(sheetJson(c.user, n, srs, rightAnswers(first)), "0").body;
    ASSERT_EQ(address.rfind("/results/", 0), 0u) << address;

    const Response second = getTest(c.user, c.pass, 0);
    if (c.secondAllowed) {
      EXPECT_NE(testDocument(second)["FInfo"]["id_testing"], n);
    } else {
      EXPECT_EQ(second.body, msg("Все попытки выполнения этого теста использованы. Разрешено попыток: 1"));
      EXPECT_EQ(getTest(c.user, c.pass, 1).body, second.body);
    }
  }
  // Refused attempts opened no session; allowed second attempts did.
  EXPECT_EQ(countRows(*db, "sessions"), 2);
}

namespace {

// The lists read at every login come from memory, so a whole school logging
// in costs the store nothing; any administrator request forgets them.
TEST_F(BrowserEndpointsTest, StartListsComeFromMemoryUntilAnAdministratorRequest) {
  ctx().lists = std::make_shared<ListMemo>();
  const std::string usersPath = "/getusers.jsn?id_group=" + std::to_string(group);
  const std::string groups = server.get("/getgroups.jsn").body;
  const std::string users = server.get(usersPath).body;
  const std::string tests = server.get("/gettests.jsn").body;
  ASSERT_NE(tests.find("Контрольная"), std::string::npos) << tests;

  // Changed behind the server's back, as no administrator change ever is.
  Catalogue cat{*db};
  cat.group("8Б");
  cat.pupil("Новиков Петр", std::nullopt, group);
  std::string answer;
  ASSERT_TRUE(db->ExecSQL("UPDATE tests SET enable=0 WHERE id=?", {test}, answer));
  const auto unchanged = [&] {
    EXPECT_EQ(server.get("/getgroups.jsn").body, groups);
    EXPECT_EQ(server.get(usersPath).body, users);
    EXPECT_EQ(server.get("/gettests.jsn").body, tests);
  };
  unchanged();

  server.postForm("/action.cmd", "cmd=getgroups");
  EXPECT_NE(server.get("/getgroups.jsn").body.find("8Б"), std::string::npos);
  EXPECT_NE(server.get(usersPath).body.find("Новиков Петр"), std::string::npos);
  EXPECT_EQ(server.get("/gettests.jsn").body.find("Контрольная"), std::string::npos);
}

// Remembered lists, and the pupils' page filled with the remembered class
// list, go out on the listener's own thread: a wave of logins never queues
// behind saves for a worker. What is not remembered (yet, or any more after
// an administrator's request) is never answered there.
TEST_F(BrowserEndpointsTest, RememberedListsAndThePupilPageNeedNoWorker) {
  ctx().lists = std::make_shared<ListMemo>();
  const std::string slot = R"(<script type="application/json" id="lumora-groups">)";
  server.root().writeFile("html/index.html", "<html><body>" + slot + "</script></body></html>");
  const auto inline_ = [&](const std::string& target) -> std::optional<std::string> {
    HttpRequest request;
    request.method = "GET";
    const auto q = target.find('?');
    request.path = target.substr(0, q);
    if (q != std::string::npos) request.query = target.substr(q + 1);
    HttpReply reply;
    std::shared_ptr<const std::string> body;
    if (!server.router().answerFromMemory(request, reply, body)) return std::nullopt;
    EXPECT_TRUE(body);
    if (request.path != "/") {
      EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    }
    return body ? std::optional<std::string>(*body) : std::nullopt;
  };
  const std::string users = "/getusers.jsn?id_group=" + std::to_string(group);
  const std::vector<std::string> targets{"/getgroups.jsn", users, "/gettests.jsn", "/"};
  for (const auto& t : targets) EXPECT_FALSE(inline_(t)) << t << ": nothing remembered yet";

  for (const auto& t : targets) {
    const std::string viaWorker = server.get(t).body;
    EXPECT_EQ(inline_(t), viaWorker) << t;
  }
  EXPECT_NE(inline_("/")->find("7А"), std::string::npos) << "the page carries the class list";
  // Malformed or other parameters are the worker's to refuse.
  EXPECT_FALSE(inline_("/getusers.jsn?id_group=x"));
  EXPECT_FALSE(inline_("/getusers.jsn?id_group=" + std::to_string(group + 1)));

  Catalogue{*db}.group("8Б");
  server.postForm("/action.cmd", "cmd=getgroups");
  for (const auto& t : targets) EXPECT_FALSE(inline_(t)) << t << ": forgotten after the administrator";
  EXPECT_NE(server.get("/").body.find("8Б"), std::string::npos);
  EXPECT_NE(inline_("/").value_or("").find("8Б"), std::string::npos) << "remembered again, with the change";
}

}  // namespace
