// Session rows and test assembly.
#include "server/sessions/Sessions.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/DateTime.h"
#include "core/Random.h"
#include "core/Text.h"
#include "records/JsonRows.h"
#include "server/sessions/BaseCache.h"
#include "server/sessions/Grading.h"
#include "server/store/RowUtils.h"
#include "server/sessions/SessionLocks.h"
#include "server/sessions/SessionStore.h"
#include "server/ServerLog.h"

namespace fs = std::filesystem;

namespace {

const std::string kAdvice = "\r\n\r\nЕсли сообщение будет повторяться - сообщите администратору";

bool rowInt64(const Rows& rows, std::string_view field, std::int64_t& value) {
  return lumora::ParseInt64(rows.value(0, field), value);
}

bool rowInt32(const Rows& rows, std::string_view field, std::int32_t& value) {
  return lumora::ParseInt32(rows.value(0, field), value);
}

}  // namespace

bool pastTimeLimit(const ServerContext& ctx, std::int64_t start, std::int64_t timeLimit) {
  return timeLimit > 0 && serverSeconds(ctx) > start + timeLimit + kLateGraceSeconds;
}

std::string timeSpentText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

bool findSession(ServerContext& ctx, std::int32_t idUser, std::int32_t idTest,
                 std::int32_t idSession, TTestSession& session) {
  if (!ctx.db) return false;
  std::string sql =
      "SELECT ses.id as id, ses.id_user as id_user, ses.id_test as id_test, "
      "ses.time_start as time_start, ses.time_end as time_end, ses.status as status, "
      "ses.time_limit as time_limit, ses.info as sinfo, tst.subject as tname, "
      "tst.show_questions as show_questions, tst.show_answers as show_answers, "
      "usr.fio as uname, usr.id_group as id_group, grp.name as gname "
      "FROM sessions ses, tests tst, users usr, groups grp "
      "WHERE ses.id_test=tst.id AND ses.id_user=usr.id AND grp.id=usr.id_group AND ";
  SqlParams params;
  if (idSession == -1) {
    sql += "ses.id_user=? AND ses.id_test=? AND ses.status=0 "
           "AND ((ses.time_end>?) OR (ses.time_limit<=0)) ORDER BY ses.id DESC LIMIT 1";
    params = {std::int64_t{idUser}, std::int64_t{idTest}, serverSeconds(ctx)};
  } else {
    sql += "ses.id=?";
    params = {std::int64_t{idSession}};
  }
  const Rows rows = selectRows(*ctx.db, sql, params);
  if (rows.count() < 1) return false;
  TTestSession s;
  std::int32_t showQuest = 0;
  std::int32_t showAnswers = 0;
  if (!rowInt32(rows, "id", s.id) || !rowInt32(rows, "id_user", s.id_user) ||
      !rowInt32(rows, "id_group", s.id_group) || !rowInt32(rows, "id_test", s.id_test) ||
      !rowInt64(rows, "time_start", s.time_start) || !rowInt64(rows, "time_end", s.time_end) ||
      !rowInt32(rows, "time_limit", s.time_limit) ||
      !rowInt32(rows, "show_questions", showQuest) ||
      !rowInt32(rows, "show_answers", showAnswers) || !rowInt32(rows, "status", s.status))
    return false;
  s.user_name = rows.value(0, "uname");
  s.group_name = rows.value(0, "gname");
  s.test_name = rows.value(0, "tname");
  s.host = rows.value(0, "sinfo");
  s.ts_show_quest = showQuest > 0;
  s.ts_show_answers = showAnswers > 0;
  session = std::move(s);
  return true;
}

std::int32_t createSession(ServerContext& ctx, std::int32_t idUser, std::int32_t idTest,
                           std::int64_t start, const std::string& host, std::int32_t timeLimit) {
  if (!ctx.db) return -1;
  std::string answer;
  if (!ctx.db->InsertSQL(
          "INSERT INTO sessions(id_user, id_test, time_start, time_end, time_limit, status, "
          "created, info) VALUES(?,?,?,?,?,0,?,?)",
          {std::int64_t{idUser}, std::int64_t{idTest}, start, start + timeLimit,
           std::int64_t{timeLimit}, lumora::NowAsDayNumber(), host.substr(0, 255)},
          answer))
    return -1;
  std::int32_t id = -1;
  return lumora::ParseInt32(answer, id) && id > 0 ? id : -1;
}

std::int64_t deleteSession(ServerContext& ctx, std::int32_t idSession) {
  if (!ctx.db) return -1;
  std::string answer;
  if (!ctx.db->ExecSQL("DELETE FROM sessions WHERE id=?", {std::int64_t{idSession}}, answer))
    return -1;
  std::int64_t count = -1;
  return lumora::ParseInt64(answer, count) ? count : -1;
}

std::unique_ptr<TQuestionBase> buildTest(ServerContext& ctx, std::int32_t idUser,
                                         std::int32_t idTest, const std::string& host,
                                         std::string& errorMessage) {
  errorMessage.clear();
  if (!ctx.db) {
    errorMessage = "Внимание: ошибка регистрации клиента в базе данных" + kAdvice;
    return nullptr;
  }
  // The lists offer only enabled tests and present pupils; a request naming
  // any other gets nothing either.
  const Rows access = selectRows(
      *ctx.db,
      "SELECT (SELECT Count(*) FROM tests WHERE id=? AND enable=1) AS test_ok, "
      "(SELECT Count(*) FROM users WHERE id=? AND deleted=0) AS user_ok",
      {std::int64_t{idTest}, std::int64_t{idUser}});
  if (access.count() < 1) {
    errorMessage = "Внимание: ошибка регистрации клиента в базе данных" + kAdvice;
    return nullptr;
  }
  if (access.value(0, "user_ok") == "0") {
    errorMessage = std::string(kMsgPupilRemoved);
    return nullptr;
  }
  if (access.value(0, "test_ok") == "0") {
    errorMessage = std::string(kMsgTestUnavailable);
    return nullptr;
  }

  // One request at a time looks up or opens this pupil's session for the
  // test: a parallel one would otherwise open a second session with another
  // drawn test, or find the new row before its personal test is written and
  // delete it as damaged.
  PupilTestLock lock(idUser, idTest, ctx.db);
  const std::int64_t now = serverSeconds(ctx);

  TTestSession open;
  if (findSession(ctx, idUser, idTest, -1, open)) {
    if (auto stored = personalTest(ctx, open.id)) {
      std::string sheet;
      if (!readSavedSheet(ctx, open.id, sheet)) {
        errorMessage = "Внимание: ошибка регистрации клиента в базе данных" + kAdvice;
        return nullptr;
      }
      auto test = CloneBase(*stored);
      test->FInfo.userdata = lumora::Trim(sheet);
      test->FInfo.time_limit =
          static_cast<std::int32_t>(open.time_limit - (now - open.time_start));
      return test;
    }
    // Without its personal test the session cannot go on; start afresh.
    commitPupilWork(ctx, [&] { return deleteSession(ctx, open.id) >= 0; });
  }

  // An attempt whose time ran out, which the minute timer has not graded
  // yet, ends now from what it saved: a new attempt beside it would let
  // both count. One that cannot be graded keeps the new one waiting.
  const Rows runOut = selectRows(
      *ctx.db,
      "SELECT id FROM sessions WHERE id_user=? AND id_test=? AND status=0 AND time_limit>0 AND time_end<=?",
      {std::int64_t{idUser}, std::int64_t{idTest}, now});
  for (int i = 0; i < runOut.count(); ++i) {
    std::int32_t n = 0;
    if (!lumora::ParseInt32(runOut.value(i, "id"), n)) continue;
    std::string message;
    std::string page;
    gradeSavedSession(ctx, n, message, page);
    if (!message.empty()) writeLog(ctx, message);
  }
  const Rows pending = selectRows(
      *ctx.db, "SELECT Count(*) AS n FROM sessions WHERE id_user=? AND id_test=? AND status=0",
      {std::int64_t{idUser}, std::int64_t{idTest}});
  if (runOut.count() < 0 || pending.value(0, "n") != "0") {
    errorMessage = std::string(kMsgPreviousAttemptOpen);
    return nullptr;
  }

  // Only a new attempt counts against the limit: the session in progress
  // above resumes whatever the limit says. Every session handed out ends in
  // one results row, so the rows count the attempts.
  const Rows attempts = selectRows(
      *ctx.db,
      "SELECT tst.attempt_limit AS attempt_limit, "
      "(SELECT Count(*) FROM results WHERE id_user=? AND id_test=?) AS used FROM tests tst WHERE tst.id=?",
      {std::int64_t{idUser}, std::int64_t{idTest}, std::int64_t{idTest}});
  if (attempts.count() < 1) {
    errorMessage = "Внимание: ошибка регистрации клиента в базе данных" + kAdvice;
    return nullptr;
  }
  // A limit that is no number (NULL written by hand) limits nothing.
  std::int32_t attemptLimit = 0;
  std::int32_t used = 0;
  if (!lumora::ParseInt32(attempts.value(0, "attempt_limit"), attemptLimit)) attemptLimit = 0;
  lumora::ParseInt32(attempts.value(0, "used"), used);
  if (attemptLimit > 0 && used >= attemptLimit) {
    errorMessage = std::string(kMsgAttemptsUsed) + std::to_string(attemptLimit);
    return nullptr;
  }

  const Rows rows = selectRows(
      *ctx.db,
      "SELECT tst.subject AS subject, tst.shuffle as shuffle, tst.time_limit AS time_limit,"
      "bas.id_file AS id_file, tsr.ball as ball, tsr.quest_count as quest_count "
      "FROM tests tst, test_rules tsr, bases bas "
      "WHERE tst.id=tsr.id_test AND tsr.id_base=bas.id AND tst.id=? ORDER by tsr.id",
      {std::int64_t{idTest}});
  const int count = rows.count();
  if (count < 1) {
    errorMessage = "Внимание: тест поврежден и не может быть сформирован" + kAdvice;
    return nullptr;
  }
  const bool shuffle = rows.value(0, "shuffle") == "1";
  std::int32_t minutes = 0;
  lumora::ParseInt32(rows.value(0, "time_limit"), minutes);

  auto test = std::make_unique<TQuestionBase>();
  test->FInfo.subject = rows.value(0, "subject");
  test->FInfo.time_limit = minutes * 60;
  // Pupils see the teacher's Cyrillic letters when every base the test
  // draws from was lettered that way; one test shows one alphabet.
  bool cyrillic = count > 0;
  for (int i = 0; i < count; ++i) {
    const std::string idFile = rows.value(i, "id_file");
    std::int64_t fileNumber = 0;
    std::shared_ptr<const TQuestionBase> base;
    // The file name comes from the catalogue; only a plain number names a base.
    if (lumora::ParseInt64(idFile, fileNumber) && idFile.find_first_of("+-") == std::string::npos)
      base = BaseCache::installedBases().load(ctx.basesDir + idFile + ".jsc");
    if (!base) {
      errorMessage =
          "Внимание: тест не может быть сформирован, повреждены базы заданий" + kAdvice;
      return nullptr;
    }
    std::int32_t questCount = 0;
    std::int32_t ball = 0;
    lumora::ParseInt32(rows.value(i, "quest_count"), questCount);
    lumora::ParseInt32(rows.value(i, "ball"), ball);
    base->GetQuestions(*test, questCount, ball);
    cyrillic = cyrillic && base->FInfo.letters == kLettersCyrillic;
  }
  if (cyrillic) test->FInfo.letters = std::string(kLettersCyrillic);
  if (shuffle) test->Shuffle();
  // Whatever the test's setting, the order of a sequence or of a matching
  // question's numbered column would give its answer away.
  test->shuffleOrderedItems();

  test->FInfo.id_test = idTest;
  test->FInfo.srs = lumora::NewSessionToken();
  test->FInfo.time_start = now;
  // The session row and its personal test are committed together: a
  // session without its test is never handed out, nor left behind.
  std::int32_t session = -1;
  bool registered = false;
  const bool stored = commitPupilWork(ctx, [&] {
    session = createSession(ctx, idUser, idTest, now, host, minutes * 60);
    registered = session != -1;
    if (!registered) return false;
    test->FInfo.id_testing = session;
    return insertPersonalTest(ctx, session, *test);
  });
  if (!stored) {
    if (ctx.log && registered) ctx.log("Не удалось записать тест сессии " + std::to_string(session));
    errorMessage = (registered ? "Внимание: не удалось записать тест на сервере"
                               : "Внимание: ошибка регистрации клиента в базе данных") +
                   kAdvice;
    return nullptr;
  }
  rememberPersonalTest(ctx, session, CloneBase(*test));
  return test;
}
