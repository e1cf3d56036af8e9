// Testing sessions and grading against a real catalogue in a temporary
// installation, with the session clock under the test's control.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <regex>
#include <map>
#include <set>
#include <thread>

#include "core/Text.h"
#include "server/sessions/BaseCache.h"
#include "server/sessions/Grading.h"
#include "server/sessions/SessionAnswers.h"
#include "server/sessions/SessionStore.h"
#include "server/sessions/Sessions.h"
#include "server/store/GroupCommit.h"
#include "server/ServerLog.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"
#include "server/store/Database.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

// Starting value of the session clock, in seconds. Every time in these tests is reckoned from it:
// a ten-minute test built at once gets time_start kStart and time_end kStart + 600.
constexpr std::int64_t kStart = 1'700'000'000;

// Each test gets a fresh installation and catalogue holding one group, one pupil, one question
// base and one test. The session clock is the atomic `clock` field, so a test moves time by
// assigning to it.
class SessionsTest : public ::testing::Test {
 protected:
  // Order matters here. The folders are laid out first because the catalogue file lives under bin.
  // ctx.db is set before installTemplate and before cat.base(ctx, ...), which both work through
  // ctx. ctx.now reads the atomic, so threads that start or save sessions see the same moment the
  // test set.
  void SetUp() override {
    LayOutFolders(ctx, root.path());
    db = makeCatalogue(root.path() / "bin" / "database.dbs");
    ctx.db = db.get();
    ctx.now = [this] { return clock.load(); };
    installTemplate(ctx);

    // The catalogue helper writes the rows and returns their ids. The pupil's password is stored
    // as PasswordHash("123"). cat.base also takes ctx, and the base file it writes is later found
    // as basesDir + <base id> + ".jsc".
    Catalogue cat{*db};
    group = cat.group("7А");
    pupil = cat.pupil("Иванов Иван", PasswordHash("123"), group);
    source = sampleBase();
    baseRow = cat.base(ctx, *source);
    // The second argument is the time limit in minutes: 10 here becomes FInfo.time_limit 600 and
    // time_end kStart + 600.
    test = cat.test("Контрольная", 10);
    // Five questions drawn from the base at 2 points each. That gives the five-question personal
    // tests and the maximum of 10 points that the grading expectations rely on.
    cat.rule(test, baseRow, 5, 2);
  }

  std::unique_ptr<TQuestionBase> build(std::int64_t testId, std::string* error = nullptr) {
    std::string e;
    auto t = buildTest(ctx, static_cast<std::int32_t>(pupil), static_cast<std::int32_t>(testId),
                       "10.0.0.7", e);
    if (error) *error = e;
    return t;
  }

  // Parses the JSON answer sheet into a TUserAnswer, the form gradeSession takes.
  TUserAnswer sheetOf(const std::string& json) {
    TUserAnswer sheet;
    parseAnswers(json, sheet);
    return sheet;
  }

  // Parses then grades. On success, page receives the path of the pupil's results page under
  // htmlDir/results; on refusal it stays empty and error holds the message.
  void grade(const std::string& json, std::string& error, std::string& page) {
    TUserAnswer sheet = sheetOf(json);
    gradeSession(ctx, sheet, error, page);
  }

  // The saved sheet and the personal test as the store holds them.
  std::string savedText(std::int32_t n) { return workColumn(n, "sheet"); }
  // Reads one column of the session_work row for session n. The column name is pasted into the
  // SQL, so callers pass only the fixed names "sheet", "test" and "page".
  std::string workColumn(std::int32_t n, const std::string& column) {
    return selectRows(*db, "SELECT " + column + " FROM session_work WHERE id_session=?", {std::int64_t{n}})
        .value(0, column);
  }
  // Turns the stored personal-test document back into a base, so it can be compared with what
  // build handed out.
  std::unique_ptr<TQuestionBase> storedTest(std::int32_t n) { return ParseBaseDocument(workColumn(n, "test")); }
  // The ASSERT inside a void helper ends only this helper, not the calling test. The statement and
  // the store's answer are printed when it fails.
  void exec(const std::string& sql, const SqlParams& params = {}) {
    std::string answer;
    ASSERT_TRUE(db->ExecSQL(sql, params, answer)) << sql << ": " << answer;
  }

  // Members are destroyed in reverse order, so db and everything after it go before root is
  // destroyed.
  TempRoot root;
  std::unique_ptr<Database> db;
  ServerContext ctx;
  // Atomic because several tests read it from worker threads through ctx.now while the main thread
  // may have set it.
  std::atomic<std::int64_t> clock{kStart};
  std::int64_t group = 0, pupil = 0, baseRow = 0, test = 0;
  std::unique_ptr<TQuestionBase> source;
};

// Checks how a mark is chosen. markRule takes (test, from, to, info, mark), and test 0 holds the
// rules used for tests that have none of their own. Trace: test 1 with score 25 lies above every
// range and still gets "4"/"хорошо". Test 2 has no rules and falls back to "2". A score of -1
// matches nothing.
TEST(FindMarkTest, TestRulesWinAndUpperBoundIsIgnored) {
  TempRoot root;
  auto db = makeCatalogue(root.path() / "m.dbs");
  ServerContext ctx;
  ctx.db = db.get();
  Catalogue cat{*db};
  cat.markRule(1, 0, 10, "мало", "3");
  cat.markRule(1, 11, 20, "хорошо", "4");
  cat.markRule(0, 0, 100, "общее", "2");
  const struct {
    int test, score;
    const char *mark, *info;
  } cases[] = {
      {1, 5, "3", "мало"},   {1, 15, "4", "хорошо"}, {1, 25, "4", "хорошо"},
      {2, 5, "2", "общее"},  {2, 25, "2", "общее"},  {1, -1, "", ""},
  };
  for (const auto& c : cases) {
    // Starts from non-empty values so the expectations prove findMark clears both fields when no
    // rule matches, instead of leaving whatever was there.
    TMarkMessage m{"x", "y"};
    findMark(ctx, c.test, c.score, m);
    EXPECT_EQ(m.mark, c.mark) << "test " << c.test << " score " << c.score;
    EXPECT_EQ(m.info, c.info) << "test " << c.test << " score " << c.score;
  }
}

// A first request opens a session row and stores the personal test. The handed-out base is filled
// in from the test row and the clock.
TEST_F(SessionsTest, NewTestOpensSessionAndWritesPersonalTest) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto& info = t->FInfo;
  EXPECT_GT(info.id_testing, 0);
  EXPECT_EQ(info.id_test, test);
  // The subject shown to the pupil is the test's name, not the base's subject.
  EXPECT_EQ(info.subject, "Контрольная");
  EXPECT_EQ(info.time_limit, 600);
  EXPECT_EQ(info.time_start, kStart);
  // A token from 2^48 values, far beyond a million guesses; one landing in
  // the old million-wide range happens once in 280 million.
  EXPECT_GT(info.srs, 1999999);
  EXPECT_LT(info.srs, std::int64_t{1} << 48);
  // Each of the five drawn questions carries the points from the rule, not its own, and remembers
  // the id of the base it came from.
  ASSERT_EQ(t->QuestionsCount(), 5);
  for (const auto& q : t->FQuestions) {
    EXPECT_EQ(q->FBall, 2);
    EXPECT_EQ(q->FBaseID, source->FInfo.id);
  }

  auto r = rows(*db, "SELECT id_user, id_test, time_start, time_end, time_limit, status, info, "
                     "created FROM sessions");
  ASSERT_EQ(lumora::rowCount(r), 1);
  // The end is the start plus the limit: kStart + 10 * 60.
  EXPECT_EQ(lumora::rowValue(r, 0, "time_end"), std::to_string(kStart + 600));
  // Status 0 marks a session still in progress. The address passed to build is kept in info.
  EXPECT_EQ(lumora::rowValue(r, 0, "status"), "0");
  EXPECT_EQ(lumora::rowValue(r, 0, "info"), "10.0.0.7");
  // The moment of creation as a day number (days since 30.12.1899), with
  // the time of day as its fraction.
  const std::string created = lumora::rowValue(r, 0, "created");
  EXPECT_GT(std::strtod(created.c_str(), nullptr), 40000.0) << created;
  EXPECT_NE(created.find('.'), std::string::npos) << created;

  // Compared through toJson, so the stored document must match what was handed out in every field,
  // not only in its questions.
  const auto stored = storedTest(info.id_testing);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->toJson(), t->toJson());
  // The live work is in the store only.
  EXPECT_TRUE(fs::is_empty(ctx.clientsDir));
}

// Resuming within the limit must give back the same session rather than a new draw.
TEST_F(SessionsTest, ResumeGivesSameTestSavedAnswersAndLessTime) {
  // A second rule adds five 1-point questions, making ten. With shuffle on, two independent draws
  // would very likely differ in order, so equal question ids below show the stored test was
  // reused.
  Catalogue{*db}.rule(test, baseRow, 5, 1);  // ten questions, shuffled below
  std::string answer;
  db->ExecSQL("UPDATE tests SET shuffle=1", {}, answer);
  auto first = build(test);
  ASSERT_TRUE(first);
  const auto n = first->FInfo.id_testing;
  std::string error;
  TUserAnswer sheet;
  // Saves key "11," for the question at place 1, so the resumed test has a sheet to carry back.
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, first->FInfo.srs, {{1, "11,"}}), sheet, error));

  clock += 125;
  auto again = build(test);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->FInfo.id_testing, n);
  EXPECT_EQ(again->FInfo.srs, first->FInfo.srs);
  // The limit handed back is what remains: 600 - 125 = 475 seconds.
  EXPECT_EQ(again->FInfo.time_limit, 600 - 125);
  // The saved sheet travels to the client inside the resumed test as userdata, exactly as stored.
  EXPECT_EQ(again->FInfo.userdata, savedText(n));
  ASSERT_EQ(again->QuestionsCount(), first->QuestionsCount());
  for (int i = 0; i < first->QuestionsCount(); ++i)
    EXPECT_EQ(again->FQuestions[i]->FQuestionID, first->FQuestions[i]->FQuestionID) << i;
  EXPECT_EQ(countRows(*db, "sessions"), 1);

  // After the limit the old session is no longer offered: a new one opens.
  clock += 600;
  // At kStart + 725, past the 600-second limit, the old session is not offered, and the request
  // yields a session with another number.
  auto later = build(test);
  ASSERT_TRUE(later);
  EXPECT_NE(later->FInfo.id_testing, n);
}

// Two ways a test cannot be assembled, each with its own message and the common suffix: a test
// without rules, and a test whose rule points at a base whose file is gone.
TEST_F(SessionsTest, AssemblyFailuresOpenNoSession) {
  Catalogue cat{*db};
  const auto empty = cat.test("Без правил", 5);
  const auto broken = cat.test("Битая", 5);
  auto other = sampleBase();
  const auto otherRow = cat.base(ctx, *other);
  cat.rule(broken, baseRow, 2, 1);
  cat.rule(broken, otherRow, 2, 1);
  // Removes only the second base's file. Its catalogue row stays, so the "broken" test still finds
  // the rule but cannot read the questions.
  fs::remove(ctx.basesDir + std::to_string(other->FInfo.id) + ".jsc");

  const struct {
    std::int64_t test;
    const char* message;
  } cases[] = {
      {empty, "Внимание: тест поврежден и не может быть сформирован"},
      {broken, "Внимание: тест не может быть сформирован, повреждены базы заданий"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(build(c.test, &error));
    EXPECT_EQ(error, std::string(c.message) +
                         "\r\n\r\nЕсли сообщение будет повторяться - сообщите администратору");
  }
  // Neither failure leaves a session row behind.
  EXPECT_EQ(countRows(*db, "sessions"), 0);
}

// Parallel requests of one pupil for one test share one session and one
// drawn test; none of them takes another's new session for a damaged one.
TEST_F(SessionsTest, ParallelRequestsGetOneSession) {
  // Ten shuffled questions make independent draws differ, so equal question orders across threads
  // prove the threads share one draw.
  Catalogue{*db}.rule(test, baseRow, 5, 1);  // ten questions, shuffled: draws differ
  std::string answer;
  db->ExecSQL("UPDATE tests SET shuffle=1", {}, answer);
  constexpr int kThreads = 8;
  // The latch holds all eight threads until each has arrived, so the builds overlap as much as
  // possible.
  std::latch start(kThreads);
  std::vector<std::unique_ptr<TQuestionBase>> tests(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Every thread writes only its own slot of tests and errors, so the vectors need no lock.
      start.arrive_and_wait();
      tests[i] = build(test, &errors[i]);
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(tests[i]) << errors[i];
  const auto n = tests[0]->FInfo.id_testing;
  for (const auto& t : tests) {
    EXPECT_EQ(t->FInfo.id_testing, n);
    EXPECT_EQ(t->FInfo.srs, tests[0]->FInfo.srs);
    ASSERT_EQ(t->QuestionsCount(), tests[0]->QuestionsCount());
    for (int q = 0; q < t->QuestionsCount(); ++q)
      EXPECT_EQ(t->FQuestions[q]->FQuestionID, tests[0]->FQuestions[q]->FQuestionID);
  }
  // One session row and one stored test, whose token matches the one every thread received.
  EXPECT_EQ(countRows(*db, "sessions"), 1);
  const auto stored = storedTest(n);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->FInfo.srs, tests[0]->FInfo.srs);
}

// A failed write is reported, never answered as done: a personal test that
// the store refuses is not handed out (and leaves no session behind), a
// sheet it refuses is not taken. A trigger makes the store refuse.
TEST_F(SessionsTest, FailedWritesAreFailures) {
  // The named trigger makes inserts into session_work fail. Building must then report the write
  // failure and leave no session row, so the session insert does not outlive the refused personal
  // test.
  RefuseWrites(*db, "refuse_test", "INSERT", "session_work");
  std::string error;
  EXPECT_FALSE(build(test, &error));
  EXPECT_EQ(error, "Внимание: не удалось записать тест на сервере"
                   "\r\n\r\nЕсли сообщение будет повторяться - сообщите администратору");
  EXPECT_EQ(countRows(*db, "sessions"), 0);
  // Drops the trigger by name, so the next build succeeds.
  AllowWrites(*db, "refuse_test", "session_work");

  auto t = build(test, &error);
  ASSERT_TRUE(t) << error;
  const auto n = t->FInfo.id_testing;
  TUserAnswer sheet;
  // The first save succeeds and gives the baseline that the refused save must leave unchanged.
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, t->FInfo.srs, {{1, "a,"}}), sheet, error));
  const std::string before = savedText(n);
  // Now updates of session_work are refused, so the second save must fail with the retry message
  // and the sheet must stay as it was.
  RefuseWrites(*db, "refuse_sheet", "UPDATE", "session_work");
  EXPECT_FALSE(saveAnswers(ctx, sheetJson(pupil, n, t->FInfo.srs, {{2, "b,"}}), sheet, error));
  EXPECT_EQ(error, "Не удалось сохранить ответы на сервере, попробуйте еще раз");
  EXPECT_EQ(savedText(n), before);
}

// Answers reaching the server after the time limit and its 30 s of grace do
// not count: saves are refused and grading takes what was saved in time.
TEST_F(SessionsTest, AnswersAfterTheTimeLimitDoNotCount) {
  // The grace boundary is inclusive. A save at exactly limit + 30 s (kStart + 630) is taken; one
  // at kStart + 631 is refused.
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  const auto srs = t->FInfo.srs;
  const auto right = answersFor(*t);
  TUserAnswer sheet;
  std::string error;
  // right holds the correct answer for each question in test order. Only the first is saved within
  // the limit.
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, srs, {right[0]}), sheet, error));
  clock = kStart + 600 + 30;
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, srs, {right[1]}), sheet, error)) << error;
  const std::string before = savedText(n);
  clock = kStart + 600 + 31;
  EXPECT_FALSE(saveAnswers(ctx, sheetJson(pupil, n, srs, {right[2]}), sheet, error));
  EXPECT_EQ(error, "Время тестирования истекло, ответы не приняты");
  EXPECT_EQ(savedText(n), before);

  std::string page;
  // The submitted sheet holds every right answer, but grading takes only what was saved in time:
  // right[0] and right[1] at 2 points each, 4 in all.
  grade(sheetJson(pupil, n, srs, right), error, page);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(page.empty());
  // Two questions of 2 points each were saved in time.
  EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT ball FROM results"), 0, "ball"), "4");

  // Without any saved answers a late sheet grades as empty.
  auto other = build(test);
  ASSERT_TRUE(other);
  clock += 600 + 31;
  grade(sheetJson(pupil, other->FInfo.id_testing, other->FInfo.srs, answersFor(*other)), error, page);
  EXPECT_EQ(error, "");
  // Ordered by id descending so the newest results row, this second session's, is read.
  EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT ball FROM results ORDER BY id DESC"), 0, "ball"), "0");
}

// Only an enabled test, and only a pupil still on the lists, can be taken.
TEST_F(SessionsTest, SwitchedOffTestsAndDeletedPupilsAreRefused) {
  // The session is opened while the test is enabled and the pupil listed. The refusals below must
  // apply to it too.
  auto open = build(test);  // a session opened before the change is not resumed either
  ASSERT_TRUE(open);
  std::string answer;
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"UPDATE tests SET enable=0", "Тест недоступен"},
      {"UPDATE users SET deleted=1", "Ученик удален из списка"},
  };
  // Both flags are reset before each case, so exactly one refusal reason is active at a time.
  for (const auto& c : cases) {
    db->ExecSQL("UPDATE tests SET enable=1", {}, answer);
    db->ExecSQL("UPDATE users SET deleted=0", {}, answer);
    db->ExecSQL(c.sql, {}, answer);
    std::string error;
    EXPECT_FALSE(build(test, &error)) << c.sql;
    EXPECT_EQ(error, c.message);
    // An id that names no test is refused as well.
    EXPECT_FALSE(build(test + 1000, &error));  // no such test
    // No case opens a session or removes the one already open.
    EXPECT_EQ(countRows(*db, "sessions"), 1);
  }
}

// Saves merge into the stored sheet by question number. A later key for number 2 replaces the
// earlier one, and new numbers are added.
TEST_F(SessionsTest, SavesMergeByNumberAndCheckTheToken) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  const auto srs = t->FInfo.srs;
  TUserAnswer sheet;
  std::string error;
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, srs, {{1, "a,"}, {2, "b,"}}), sheet, error));
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, srs, {{2, "B,"}, {3, "c,"}}), sheet, error));
  auto stored = nlohmann::json::parse(savedText(n));
  std::map<int, std::string> keys;
  for (const auto& a : stored["answers"]) keys[a["num"].get<int>()] = a["key"].get<std::string>();
  EXPECT_EQ(keys, (std::map<int, std::string>{{1, "a,"}, {2, "B,"}, {3, "c,"}}));

  const std::string before = savedText(n);
  // A token one off from the session's is refused with the wrong-client message, and nothing is
  // stored.
  EXPECT_FALSE(saveAnswers(ctx, sheetJson(pupil, n, srs + 1, {{4, "d,"}}), sheet, error));
  EXPECT_EQ(error, "Запрос пришел не от того клиента");
  // A sheet with no answers is refused with an empty message.
  EXPECT_FALSE(saveAnswers(ctx, sheetJson(pupil, n, srs, {}), sheet, error));
  EXPECT_EQ(error, "");
  // Malformed sheets throw instead of returning false. The cases are a top-level array and an
  // "answers" value that is not a list.
  EXPECT_THROW(saveAnswers(ctx, "[1,2]", sheet, error), std::invalid_argument);
  EXPECT_THROW(saveAnswers(ctx, R"({"answers":5})", sheet, error), std::invalid_argument);
  EXPECT_EQ(savedText(n), before);

  // A damaged stored sheet gives way to the new one instead of blocking saves.
  exec("UPDATE session_work SET sheet='{broken' WHERE id_session=?", {std::int64_t{n}});
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, srs, {{5, "e,"}}), sheet, error));
  EXPECT_EQ(nlohmann::json::parse(savedText(n))["answers"].size(), 1u);
}

// The stored sheet keeps the order of the saves (3, then 1). Loading lays it out by the test: one
// entry per question, with the question's id and an empty key where nothing was saved.
TEST_F(SessionsTest, SavedSheetIsReadBackInTestOrder) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  TUserAnswer sheet;
  std::string error;
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, t->FInfo.srs, {{3, "c,"}}), sheet, error));
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, t->FInfo.srs, {{1, "a,"}}), sheet, error));
  TUserAnswer loaded;
  ASSERT_TRUE(loadAnswers(ctx, n, loaded, AnswerFile::Saved));
  EXPECT_EQ(loaded.srs, t->FInfo.srs);
  ASSERT_EQ(loaded.answers.size(), 5u);
  const char* keys[] = {"a,", "", "c,", "", ""};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(loaded.answers[i].key, keys[i]) << i;
    EXPECT_EQ(loaded.answers[i].id, t->FQuestions[i]->FQuestionID) << i;
  }
  // No results data exists before grading, so loading the Results kind fails.
  EXPECT_FALSE(loadAnswers(ctx, n, loaded, AnswerFile::Results));
}

TEST_F(SessionsTest, ConcurrentSavesOfOneSessionLoseNothing) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  const auto srs = t->FInfo.srs;
  // Each thread answers its own question again and again: an interleaved
  // read-merge-write would put back another thread's older answer.
  constexpr int kThreads = 5, kSaves = 15;
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w)
    threads.emplace_back([&, w] {
      for (int s = 0; s < kSaves; ++s) {
        TUserAnswer sheet;
        std::string error;
        // The return value is ignored here. Only the final stored sheet is checked.
        saveAnswers(ctx, sheetJson(pupil, n, srs, {{w + 1, std::to_string(s) + ","}}), sheet, error);
      }
    });
  for (auto& th : threads) th.join();
  const auto stored = nlohmann::json::parse(savedText(n));
  std::map<int, std::string> keys;
  for (const auto& a : stored["answers"]) keys[a["num"].get<int>()] = a["key"].get<std::string>();
  const std::string last = std::to_string(kSaves - 1) + ",";
  EXPECT_EQ(keys, (std::map<int, std::string>{{1, last}, {2, last}, {3, last}, {4, last}, {5, last}}));
}

// However many saves, and whatever numbers they carry, the saved sheet holds
// at most one answer per question of the test, the newest.
TEST_F(SessionsTest, SavedSheetStaysWithinTheTest) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  const auto srs = t->FInfo.srs;
  const std::int64_t lastId = t->FQuestions[4]->FQuestionID;
  TUserAnswer sheet;
  std::string error;
  for (int save = 0; save < 8; ++save) {
    std::vector<SheetAnswer> answers;
    // Numbers start at 6 and grow with every save, so none of them ever names a place in the
    // five-question test.
    for (int k = 0; k < 200; ++k) answers.push_back({6 + save * 200 + k, "x,"});
    answers.push_back({-1, "neg,"});
    answers.push_back({0, "noplace,", 999});  // neither a place nor a question of the test
    answers.push_back({2, "s" + std::to_string(save) + ","});
    answers.push_back({2, "older,"});          // the same question twice in one sheet
    answers.push_back({0, "byid,", lastId});  // placed by its question id
    // Saves with invalid entries are still accepted; only the fitting entries are kept.
    ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, srs, answers), sheet, error)) << error;
  }
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, srs, {{1, "a,"}}), sheet, error));
  const auto stored = nlohmann::json::parse(savedText(n));
  std::map<std::int64_t, std::string> byNum;
  for (const auto& a : stored["answers"]) byNum[a["num"].get<std::int64_t>()] = a["key"].get<std::string>();
  // Exactly three entries survive. Number 2 keeps "s7,", the first of the pair in the last save,
  // so within one sheet the earlier entry wins over "older,". The entry placed by id stays under
  // number 0.
  EXPECT_EQ(stored["answers"].size(), 3u) << stored.dump();
  EXPECT_EQ(byNum, (std::map<std::int64_t, std::string>{{0, "byid,"}, {1, "a,"}, {2, "s7,"}}));

  TUserAnswer loaded;
  ASSERT_TRUE(loadAnswers(ctx, n, loaded, AnswerFile::Saved));
  ASSERT_EQ(loaded.answers.size(), 5u);
  // On load the entry stored under number 0 lands at the fifth place, the one its question id
  // names.
  EXPECT_EQ(loaded.answers[4].key, "byid,");
}

TEST_F(SessionsTest, GradingStoresOneResultAndAnswersThePageAgain) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  // A test's own mark rule for scores 0 to 100, whose info text uses placeholders for name, group,
  // points, maximum and time.
  Catalogue{*db}.markRule(test, 0, 100, "[ФИО] из [КЛАСС]: [БАЛЛ] из [ВСЕГО] за [ВРЕМЯ]", "5");
  // 95 seconds elapse, shown as 00:01:35. With the second answer wrong, the score is 4 × 2 = 8 of
  // 10.
  clock += 95;
  std::string error, page;
  grade(sheetJson(pupil, n, t->FInfo.srs, answersFor(*t, {false, true})), error, page);
  EXPECT_EQ(error, "");
  // The session number and 128 random bits.
  EXPECT_TRUE(std::regex_match(page, std::regex(ctx.htmlDir + "results/" + std::to_string(n) + "-[0-9a-f]{32}\\.html")))
      << page;
  const std::string html = readText(page);
  EXPECT_NE(html.find("<b>Иванов Иван, 7А</b><br/>Иванов Иван из 7А: 8 из 10 за 00:01:35"),
            std::string::npos);
  EXPECT_NE(html.find("Контрольная"), std::string::npos);
  EXPECT_TRUE(fs::exists(ctx.htmlDir + "reports/" + std::to_string(n) + ".html"));

  // The .res file holds the graded data as JSON: points, maximum, seconds used and mark.
  auto res = nlohmann::json::parse(readText(ctx.resdataDir + std::to_string(n) + ".res"));
  EXPECT_EQ(res["fullBall"], 8);
  EXPECT_EQ(res["allBall"], 10);
  EXPECT_EQ(res["time"], 95);
  EXPECT_EQ(res["mark"], "5");

  auto r = rows(*db, "SELECT * FROM results");
  ASSERT_EQ(lumora::rowCount(r), 1);
  EXPECT_EQ(lumora::rowValue(r, 0, "user_name"), "Иванов Иван");
  EXPECT_EQ(lumora::rowValue(r, 0, "group_name"), "7А");
  EXPECT_EQ(lumora::rowValue(r, 0, "test_name"), "Контрольная");
  EXPECT_EQ(lumora::rowValue(r, 0, "id_session"), std::to_string(n));
  EXPECT_EQ(lumora::rowValue(r, 0, "ball"), "8");
  EXPECT_EQ(lumora::rowValue(r, 0, "maxball"), "10");
  EXPECT_EQ(lumora::rowValue(r, 0, "timecount"), "00:01:35");
  EXPECT_EQ(lumora::rowValue(r, 0, "result"), "5");
  EXPECT_EQ(lumora::rowValue(r, 0, "info"), "10.0.0.7");
  // The row's check value is PasswordHash over user name, group, test name, points, maximum, mark
  // and session number joined with no separator: "Иванов Иван" "7А" "Контрольная" "8" "10" "5"
  // then n.
  EXPECT_EQ(lumora::rowValue(r, 0, "srs"),
            PasswordHash("Иванов Иван7АКонтрольная8105" + std::to_string(n)));
  // Grading closes the session, removing its row.
  EXPECT_EQ(countRows(*db, "sessions"), 0);

  // The page is the one recorded for the session, whatever else the folder
  // holds under its number.
  const std::string decoy = ctx.htmlDir + "results/" + std::to_string(n) + "-" + std::string(32, '0') + ".html";
  lumora::WriteFileAtomic(decoy, "not the pupil's page");
  std::string error2, page2;
  grade(sheetJson(pupil, n, t->FInfo.srs, answersFor(*t)), error2, page2);
  EXPECT_EQ(page2, page);
  EXPECT_EQ(countRows(*db, "results"), 1);
}

// A results row the store refuses leaves the session open and no page
// behind that nobody could find again; the retry writes one page.
TEST_F(SessionsTest, RefusedResultsRowLeavesNoPageBehind) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  // Refusing inserts into results makes grading fail with the retry message. No page is left in
  // the results folder and the session stays open for the retry.
  RefuseWrites(*db, "refuse", "INSERT", "results");
  std::string error, page;
  grade(sheetJson(pupil, n, t->FInfo.srs, answersFor(*t)), error, page);
  EXPECT_EQ(error, "Не удалось добавить результат базу, попробуйте еще раз");
  EXPECT_EQ(page, "");
  EXPECT_TRUE(fs::is_empty(ctx.htmlDir + "results"));
  EXPECT_EQ(countRows(*db, "sessions"), 1);

  AllowWrites(*db, "refuse", "results");
  grade(sheetJson(pupil, n, t->FInfo.srs, answersFor(*t)), error, page);
  EXPECT_EQ(error, "");
  int pages = 0;
  // Counts the files in the results folder: after the successful retry there must be exactly one,
  // the page returned.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ctx.htmlDir + "results")) ++pages;
  EXPECT_EQ(pages, 1);
  EXPECT_TRUE(fs::exists(page));
  EXPECT_EQ(countRows(*db, "results"), 1);
}

// Four simultaneous submissions of the same sheet must all get the same page path and create only
// one results row.
TEST_F(SessionsTest, ConcurrentSubmissionsStoreExactlyOneResult) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const std::string json = sheetJson(pupil, t->FInfo.id_testing, t->FInfo.srs, answersFor(*t));
  std::vector<std::string> pages(4);
  std::vector<std::thread> threads;
  for (auto& p : pages)
    threads.emplace_back([&, out = &p] {
      std::string error;
      grade(json, error, *out);
    });
  for (auto& th : threads) th.join();
  for (const auto& p : pages) EXPECT_EQ(p, pages.front());
  EXPECT_FALSE(pages.front().empty());
  EXPECT_EQ(countRows(*db, "results"), 1);
}

TEST_F(SessionsTest, RefusedSheetsKeepTheSession) {
  auto t = build(test);
  ASSERT_TRUE(t);
  const auto n = t->FInfo.id_testing;
  auto answers = answersFor(*t);
  auto fewer = answers;
  fewer.pop_back();
  // Three refusals that keep the session open: a wrong token; a sheet one answer short (four of
  // five), which cannot be checked; and a session number that does not exist.
  const struct {
    std::string json;
    const char* error;
  } cases[] = {
      {sheetJson(pupil, n, t->FInfo.srs + 1, answers), "Запрос пришел не от того клиента"},
      {sheetJson(pupil, n, t->FInfo.srs, fewer), "Не удалось проверить ответы"},
      {sheetJson(pupil, n + 50, t->FInfo.srs, answers),
       "Результаты не могут быть обработаны, сессия клиента не найдена"},
  };
  for (const auto& c : cases) {
    std::string error, page;
    grade(c.json, error, page);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(page, "");
  }
  EXPECT_EQ(countRows(*db, "sessions"), 1);
  EXPECT_EQ(countRows(*db, "results"), 0);

  // Without its personal test the session is closed.
  exec("UPDATE session_work SET test=NULL WHERE id_session=?", {std::int64_t{n}});
  std::string error, page;
  grade(sheetJson(pupil, n, t->FInfo.srs, answers), error, page);
  EXPECT_EQ(error, "Результаты не могут быть обработаны, файл клиента не найден");
  EXPECT_EQ(countRows(*db, "sessions"), 0);
}

TEST_F(SessionsTest, PercentAndPlaceholders) {
  Catalogue cat{*db};
  // The time limit here is 0. Two rules on the same base give 5 × 3 + 5 × 1 = 20 points over ten
  // questions.
  const auto twenty = cat.test("Двадцать", 0);
  cat.rule(twenty, baseRow, 5, 3);
  cat.rule(twenty, baseRow, 5, 1);
  // A rule worth 0 points makes the maximum 0. The percent placeholder is then left as written,
  // with no percentage computed.
  const auto nothing = cat.test("Ноль", 0);
  cat.rule(nothing, baseRow, 5, 0);
  for (auto id : {twenty, nothing}) cat.markRule(id, 0, 100, "[ПРОЦЕНТ] [процент] [ОЦЕНКА]", "4");

  const struct {
    std::int64_t test;
    std::vector<bool> wrong;
    const char* expected;
  } cases[] = {
      // 4 of the 3-point and 1 of the 1-point questions: 13 of 20.
      {twenty, {false, false, false, false, true, true, true, true, true, false}, "65% [процент] 4"},
      {nothing, {}, "[ПРОЦЕНТ] [процент] 4"},
  };
  for (const auto& c : cases) {
    auto t = build(c.test);
    ASSERT_TRUE(t);
    std::string error, page;
    grade(sheetJson(pupil, t->FInfo.id_testing, t->FInfo.srs, answersFor(*t, c.wrong)), error, page);
    ASSERT_EQ(error, "");
    EXPECT_NE(readText(page).find(std::string("</b><br/>") + c.expected), std::string::npos)
        << c.expected;
  }
}

TEST_F(SessionsTest, TimeBeyondTheLimitCountsAsTheLimit) {
  auto t = build(test);
  ASSERT_TRUE(t);
  // Twenty minutes pass against a ten-minute limit, but the recorded time is capped at the limit:
  // 00:10:00.
  clock += 20 * 60;
  std::string error, page;
  grade(sheetJson(pupil, t->FInfo.id_testing, t->FInfo.srs, answersFor(*t)), error, page);
  ASSERT_EQ(error, "");
  EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT timecount FROM results"), 0, "timecount"), "00:10:00");
}

// Builds three sessions: the fixture pupil with saved answers, a second pupil with none, and a
// test with limit 0. Expiry must grade the first two and leave the third open.
TEST_F(SessionsTest, ExpiryGradesEveryRunOutSession) {
  Catalogue cat{*db};
  const auto second = cat.pupil("Петрова Мария", std::nullopt, group);
  const auto unlimited = cat.test("Без времени", 0);
  cat.rule(unlimited, baseRow, 5, 1);

  auto saved = build(test);
  std::string error;
  auto quiet = buildTest(ctx, static_cast<std::int32_t>(second), static_cast<std::int32_t>(test), "h", error);
  auto open = build(unlimited);
  ASSERT_TRUE(saved && quiet && open);
  // Saved in two parts, so the stored sheet lists the later part first.
  auto all = answersFor(*saved, {true});
  TUserAnswer sheet;
  std::vector<SheetAnswer> head(all.begin(), all.begin() + 2), tail(all.begin() + 2, all.end());
  for (auto& a : tail) a.num = 0;  // a sheet without places is put in order by question id
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, saved->FInfo.id_testing, saved->FInfo.srs, head), sheet, error));
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, saved->FInfo.id_testing, saved->FInfo.srs, tail), sheet, error));

  // At kStart + 609 all three sessions are still present; by kStart + 611 both timed ones have
  // been graded and removed.
  clock = kStart + 609;
  expireSessions(ctx);
  EXPECT_EQ(countRows(*db, "sessions"), 3);

  clock = kStart + 611;
  expireSessions(ctx);
  auto left = rows(*db, "SELECT id FROM sessions");
  ASSERT_EQ(lumora::rowCount(left), 1);
  EXPECT_EQ(lumora::rowValue(left, 0, "id"), std::to_string(open->FInfo.id_testing));
  // The session without saved answers is an attempt too: zero points.
  auto r = rows(*db, "SELECT id_session, ball, timecount FROM results ORDER BY id_session");
  ASSERT_EQ(lumora::rowCount(r), 2);
  // The saved session scores 8 and the quiet one 0. Both record the capped time of 00:10:00.
  EXPECT_EQ(lumora::rowValue(r, 0, "id_session"), std::to_string(saved->FInfo.id_testing));
  EXPECT_EQ(lumora::rowValue(r, 0, "ball"), "8");
  EXPECT_EQ(lumora::rowValue(r, 0, "timecount"), "00:10:00");
  EXPECT_EQ(lumora::rowValue(r, 1, "id_session"), std::to_string(quiet->FInfo.id_testing));
  EXPECT_EQ(lumora::rowValue(r, 1, "ball"), "0");
  EXPECT_EQ(lumora::rowValue(r, 1, "timecount"), "00:10:00");
}

// A sheet lists its answers in any order: each is graded against the
// question it names, never against the one at its place in the list.
TEST_F(SessionsTest, AnswersAreGradedByTheQuestionTheyName) {
  const struct {
    const char* what;
    bool reversed;
    bool withNumbers;
  } cases[] = {{"in test order", false, true}, {"reversed", true, true}, {"reversed, ids only", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = build(test);
    ASSERT_TRUE(t);
    auto answers = answersFor(*t, {false, true});  // all but the second right: 8 of 10
    if (c.reversed) std::reverse(answers.begin(), answers.end());
    if (!c.withNumbers)
      for (auto& a : answers) a.num = 0;
    std::string error, page;
    grade(sheetJson(pupil, t->FInfo.id_testing, t->FInfo.srs, answers), error, page);
    ASSERT_EQ(error, "");
    EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT ball FROM results ORDER BY id DESC"), 0, "ball"), "8");
    const auto graded = nlohmann::json::parse(readText(ctx.resdataDir + std::to_string(t->FInfo.id_testing) + ".res"));
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(graded["answers"][i]["id"], t->FQuestions[i]->FQuestionID) << "graded sheet in test order";
  }
}

// Every session handed out is an attempt and ends in exactly one results
// row: one that ran out unanswered, and one whose pupil asks for the test
// again before the minute timer has graded it.
class OneAttemptTest : public SessionsTest {
 protected:
  void SetUp() override {
    SessionsTest::SetUp();
    std::string answer;
    ASSERT_TRUE(db->ExecSQL("UPDATE tests SET attempt_limit=1 WHERE id=?", {test}, answer)) << answer;
  }
  // The refusal text expected once the single attempt is used.
  const std::string used = "Все попытки выполнения этого теста использованы. Разрешено попыток: 1";
};

// The session expires with nothing saved and still yields one results row, 0 of 10. The next
// request is refused as over the limit.
TEST_F(OneAttemptTest, ASessionThatRanOutUnansweredIsAnAttempt) {
  auto t = build(test);
  ASSERT_TRUE(t);
  clock = kStart + 611;
  expireSessions(ctx);
  auto r = rows(*db, "SELECT id_session, ball, maxball FROM results");
  ASSERT_EQ(lumora::rowCount(r), 1);
  EXPECT_EQ(lumora::rowValue(r, 0, "id_session"), std::to_string(t->FInfo.id_testing));
  EXPECT_EQ(lumora::rowValue(r, 0, "ball"), "0");
  EXPECT_EQ(lumora::rowValue(r, 0, "maxball"), "10");
  std::string error;
  EXPECT_FALSE(build(test, &error));
  EXPECT_EQ(error, used);
}

TEST_F(OneAttemptTest, AskingAgainRightAfterTheEndOpensNoSecondAttempt) {
  // Wrong answers saved, not submitted; asked again a second after the end.
  std::string error;
  const auto second = Catalogue{*db}.pupil("Петрова Мария", std::nullopt, group);
  // The lambda captures error by reference, so each call leaves its refusal message in the test's
  // error.
  const auto again = [&] {
    return buildTest(ctx, static_cast<std::int32_t>(second), static_cast<std::int32_t>(test), "10.0.0.8", error);
  };
  auto s = again();
  ASSERT_TRUE(s);
  TUserAnswer sheet;
  // Only the fifth answer is right: 2 points if the saved sheet is graded.
  const auto wrong = answersFor(*s, {true, true, true, true, false});
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(second, s->FInfo.id_testing, s->FInfo.srs, wrong), sheet, error));
  // One second past the end and not yet graded, the session still counts as the used attempt. The
  // request is refused rather than opening a second session.
  clock = clock.load() + 601;
  EXPECT_FALSE(again());
  EXPECT_EQ(error, used);
  // A minute later expiry grades the saved sheet, 2 points, in one results row, and the pupil
  // stays refused.
  clock = clock.load() + 60;
  expireSessions(ctx);
  EXPECT_FALSE(again());
  const auto mine = rows(*db, "SELECT ball FROM results WHERE id_user=?", {second});
  ASSERT_EQ(lumora::rowCount(mine), 1);
  EXPECT_EQ(lumora::rowValue(mine, 0, "ball"), "2");
  EXPECT_EQ(countRows(*db, "sessions"), 0);
}

TEST_F(SessionsTest, LogIsWrittenOnlyWhenSwitchedOn) {
  // The log file is off by default, so this line is not written to disk.
  writeLog(ctx, "раз");
  EXPECT_FALSE(fs::exists(ctx.programDir + "Log.txt"));
  ctx.settings.writeLogFile = true;
  clock = 86400 * 3 + 3600 * 5 + 61;  // 04.01.1970 05:01:01 on the server clock
  writeLog(ctx, "два");
  writeLog(ctx, "три");
  // Each line is the date, two spaces, the time, three spaces and the text, ended by CRLF.
  // Successive calls append.
  EXPECT_EQ(readText(ctx.programDir + "Log.txt"),
            "04.01.1970  05:01:01   два\r\n04.01.1970  05:01:01   три\r\n");
}

// The cache holds one base. A second load of an unchanged file returns the same object.
TEST(BaseCacheTest, ReloadsAChangedFileAndForgetsLeastUsed) {
  TempRoot root;
  const std::string a = (root.path() / "a.jsc").string();
  const std::string b = (root.path() / "b.jsc").string();
  auto first = sampleBase();
  ASSERT_TRUE(first->saveToFile(a));
  ASSERT_TRUE(first->saveToFile(b));
  BaseCache cache(1);
  auto loaded = cache.load(a);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded, cache.load(a));  // same object: not read again
  // CloneBase gives a base whose JSON matches the file's contents.
  EXPECT_EQ(CloneBase(*loaded)->toJson(), first->toJson());

  auto second = sampleBase();
  second->FQuestions.pop_back();
  // Rewriting a with one question fewer must make the next load read it again: 4 questions.
  ASSERT_TRUE(second->saveToFile(a));
  auto reread = cache.load(a);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->QuestionsCount(), 4);

  // Loading b with capacity 1 pushes a out, leaving one entry.
  cache.load(b);
  EXPECT_EQ(cache.size(), 1u);
  fs::remove(b);
  // After b's file is deleted, loading it yields nothing even though it was just cached. A missing
  // path yields nothing as well.
  EXPECT_FALSE(cache.load(b));
  EXPECT_FALSE(cache.load((root.path() / "missing.jsc").string()));
}

}  // namespace

namespace {

// An installation of the version before: a session in progress kept its
// personal test in clients/<n>.cld and its saved sheet in clients/<n>.ans,
// and a graded one its test beside its page in html/results.
TEST_F(SessionsTest, UpgradeMovesOldSessionFilesIntoTheStoreWithTheirAnswers) {
  // The sessions row for n remains while its work is put into the clients folder: the test as
  // n.cld and the sheet as n.ans with a UTF-8 BOM and trailing CRLF.
  auto open = build(test);
  ASSERT_TRUE(open);
  const auto n = open->FInfo.id_testing;
  const auto right = answersFor(*open);
  TUserAnswer sheet;
  std::string error;
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, open->FInfo.srs, {right[0], right[1]}), sheet, error));
  const std::string savedBefore = savedText(n);
  ASSERT_TRUE(storedTest(n)->saveToFile(ctx.clientsDir + std::to_string(n) + ".cld"));
  ASSERT_TRUE(lumora::WriteFileAtomic(ctx.clientsDir + std::to_string(n) + ".ans",
                                      std::string(lumora::kUtf8Bom) + savedBefore + "\r\n"));
  // A second, already graded session: its .cld plus a results page named with its number and 32
  // hex digits.
  const std::int32_t graded = n + 100;
  ASSERT_TRUE(storedTest(n)->saveToFile(ctx.clientsDir + std::to_string(graded) + ".cld"));
  const std::string gradedPage = std::to_string(graded) + "-" + std::string(32, 'a') + ".html";
  ASSERT_TRUE(lumora::WriteFileAtomic(ctx.htmlDir + "results/" + gradedPage, "page"));
  // Emptying session_work leaves the files as the only copy of the work.
  exec("DELETE FROM session_work");

  // Both sessions are moved and their files removed. The graded one records its page name in the
  // page column. Running the move again finds nothing.
  EXPECT_EQ(moveSessionFilesIntoStore(ctx, error), 2) << error;
  EXPECT_TRUE(fs::is_empty(ctx.clientsDir)) << "moved files go";
  EXPECT_EQ(workColumn(graded, "page"), gradedPage);
  EXPECT_EQ(moveSessionFilesIntoStore(ctx, error), 0) << "a second start finds nothing to move";

  // The pupil comes back: same questions, answers kept, and the test goes on.
  clock += 60;
  auto resumed = build(test);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->FInfo.id_testing, n);
  EXPECT_EQ(resumed->FInfo.srs, open->FInfo.srs);
  ASSERT_EQ(resumed->QuestionsCount(), open->QuestionsCount());
  for (int q = 0; q < open->QuestionsCount(); ++q)
    EXPECT_EQ(resumed->FQuestions[q]->FQuestionID, open->FQuestions[q]->FQuestionID) << q;
  // Compared as parsed JSON, because the file carried a BOM and a line ending that the sheet
  // itself does not.
  EXPECT_EQ(nlohmann::json::parse(resumed->FInfo.userdata), nlohmann::json::parse(savedBefore));
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, open->FInfo.srs, {right[2]}), sheet, error)) << error;
  std::string page;
  // One more right answer saved after the move, so grading the saved sheet gives three right
  // answers at 2 points each.
  gradeSavedSession(ctx, n, error, page);
  EXPECT_EQ(error, "");
  EXPECT_EQ(rows(*db, "SELECT ball FROM results WHERE id_session=?", {std::int64_t{n}})[0]["ball"], "6")
      << "three right answers of two points: two from before the upgrade, one after";
}

// The server's way: every start and save through the group committer, from
// many pupils at once. Each request answered OK finds its own change.
TEST_F(SessionsTest, ConcurrentStartsAndSavesThroughTheWriter) {
  // Writes go through the group committer, and built tests go through a shared personal-test
  // cache, as in the server.
  GroupCommit writer(*db);
  ctx.writer = &writer;
  ctx.personalTests = std::make_shared<PersonalTestCache>();
  // Each pupil gets its own session, so the 24 threads contend only on the store and the
  // committer.
  constexpr int kPupils = 24;
  std::vector<std::int64_t> pupils;
  for (int i = 0; i < kPupils; ++i)
    pupils.push_back(Catalogue{*db}.pupil("Ученик " + std::to_string(i), std::nullopt, group));
  std::latch go(kPupils);
  std::atomic<int> own{0};
  std::vector<std::string> errors(kPupils);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPupils; ++i)
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      std::string error;
      auto t = buildTest(ctx, static_cast<std::int32_t>(pupils[i]), static_cast<std::int32_t>(test), "h", error);
      if (!t) {
        errors[i] = error;
        return;
      }
      const auto n = t->FInfo.id_testing;
      const auto right = answersFor(*t);
      for (std::size_t k = 0; k < right.size(); ++k) {
        TUserAnswer sheet;
        if (!saveAnswers(ctx, sheetJson(pupils[i], n, t->FInfo.srs, {right[k]}), sheet, error)) {
          errors[i] = error;
          return;
        }
        TUserAnswer stored;
        // loadAnswers returns the sheet in test order, and right is in test order too. So
        // answers[k] must hold the key just saved for question k.
        if (!loadAnswers(ctx, n, stored, AnswerFile::Saved) || stored.answers[k].key != right[k].key) {
          errors[i] = "save " + std::to_string(k) + " not read back";
          return;
        }
      }
      ++own;
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < kPupils; ++i) EXPECT_EQ(errors[i], "") << i;
  EXPECT_EQ(own.load(), kPupils);
  EXPECT_EQ(countRows(*db, "sessions"), kPupils);
  // One change per start plus one per save: 24 pupils × (1 + 5 answers) = 144.
  EXPECT_EQ(writer.changes(), static_cast<std::uint64_t>(kPupils * 6));
  // writer is a local that is destroyed when the test body ends, while ctx lives on in the
  // fixture. Clearing the pointer keeps ctx from pointing at a destroyed committer.
  ctx.writer = nullptr;
}

}  // namespace
