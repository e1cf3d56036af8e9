#pragma once
// server/sessions: a pupil's path through a test. Sessions assembles the
// personal test and keeps the session rows; SessionAnswers the answers saved
// on the way; Grading scores a finished session and writes its result and
// expires run-out ones; SessionLocks serialises the requests of one session;
// BaseCache keeps loaded bases; SessionStore keeps a pupil's live work in
// the store; SessionPaths names a session's files.
//
// Testing sessions: assembling a pupil's personal test, keeping the answers
// saved on the way, grading a finished session with its mark, results row,
// result page and report, and expiring sessions whose time has run out.
//
// Where session <n>'s work lives. In the store (SessionStore.h): the
// session row while it is open, and in session_work the personal test, the
// latest saved answer sheet and the result page's name; every change to
// them is committed by the group committer (ctx.writer) and answered only
// once durable. Files, written once at the end: resdata/<n>.res (the
// graded sheet), html/results/<n>-<token>.html (the pupil's page, a name
// nobody can guess), html/reports/<n>.html (the full report). Older
// installations' clients/<n>.cld and <n>.ans are moved into the store at
// start.
//
// A session's life, with the routine that takes each step. Every write of
// the live work is one commitPupilWork(): a work that ctx.writer (the
// GroupCommit) commits together with other requests' and answers once
// durable. sessions = the session row, work = its session_work row.
//
//   (none) --buildTest--> open          \gettest.jsn; under PupilTestLock:
//            createSession (sessions) + insertPersonalTest (work.test),
//            one commit
//   open --buildTest / findSession--> open    the same pupil and test again:
//            personalTest + readSavedSheet, same questions, answers kept
//   open --saveAnswers--> saving --> open     \getresult.jsn; under
//            SessionLock: writeSavedSheet (work.sheet replaced), one commit
//   open --gradeSession--> graded             \getresult.jsn; under
//            SessionLock: the files above, then storeResult (results row) +
//            deleteSession (sessions) + writeResultPageName (work.page),
//            one commit
//   open --expireSessions / gradeSavedSession--> expired   the minute
//            timer, ServerApp::tickerLoop (or buildTest, for the pupil's
//            run-out attempt): graded
//            by gradeSession from work.sheet saved in time, zero points
//            without one
//   open --closeSession / gradeSavedSession--> closed      \action.cmd,
//            sessions "delete" (admin::handleSessions): graded the same way
//
// Every session handed out ends in one results row; the work row stays
// afterwards, as the personal test's token alone opens the pupil's result
// page.
//
// SessionLock(n) serialises saving, grading and deleting session n, so a
// step that lost the race finds the session already ended.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Answers.h"
#include "core/QuestionBase.h"
#include "server/ServerContext.h"

// One session row joined with its pupil, class and test.
struct TTestSession {
  std::int32_t id = 0;
  std::int32_t id_user = 0;
  std::string user_name;
  std::int32_t id_group = 0;
  std::string group_name;
  std::int32_t id_test = 0;
  std::string test_name;
  std::int64_t time_start = 0;  // server seconds
  std::int64_t time_end = 0;    // time_start + time_limit
  std::int32_t time_limit = 0;  // seconds; 0 or less = unlimited
  std::string host;             // the pupil's network address
  bool ts_show_quest = false;   // the result page lists the questions
  bool ts_show_answers = false; // and their right answers
  std::int32_t status = 0;
};

// Texts the pupil sees.
inline constexpr std::string_view kMsgWrongClient = "Запрос пришел не от того клиента";
inline constexpr std::string_view kMsgCheckFailed = "Не удалось проверить ответы";
inline constexpr std::string_view kMsgTestUnavailable = "Тест недоступен";
inline constexpr std::string_view kMsgPupilRemoved = "Ученик удален из списка";
// A test with an attempt limit that the pupil's graded results have reached;
// the limit follows as a number.
inline constexpr std::string_view kMsgAttemptsUsed =
    "Все попытки выполнения этого теста использованы. Разрешено попыток: ";
inline constexpr std::string_view kMsgTimeOver = "Время тестирования истекло, ответы не приняты";
inline constexpr std::string_view kMsgAnswersNotSaved =
    "Не удалось сохранить ответы на сервере, попробуйте еще раз";
// A save or sheet for a session that was graded or closed.
inline constexpr std::string_view kMsgSessionEnded = "Тестирование завершено, ответы не приняты";
// The page lets a pupil type 500 characters; the server takes twice that in
// any one answer and refuses a longer one.
inline constexpr std::size_t kMaxAnswerChars = 1000;
inline constexpr std::string_view kMsgAnswerTooLong =
    "Слишком длинный ответ (больше 1000 знаков), ответы не приняты";
// A new attempt while an earlier one of the same test still waits to be graded.
inline constexpr std::string_view kMsgPreviousAttemptOpen =
    "Предыдущая попытка этого теста еще не проверена, повторите через минуту";

// Answers reaching the server this long after the time limit still count:
// the browser sends its last sheet when its clock runs out, and the network
// takes a moment.
inline constexpr std::int64_t kLateGraceSeconds = 30;

// True when a session started at start with timeLimit seconds (0 or less =
// unlimited) ran out more than kLateGraceSeconds ago.
bool pastTimeLimit(const ServerContext& ctx, std::int64_t start, std::int64_t timeLimit);

// idSession -1 looks up the pupil's open, not run-out session for the test;
// otherwise the session of that number in any state.
bool findSession(ServerContext& ctx, std::int32_t idUser, std::int32_t idTest,
                 std::int32_t idSession, TTestSession& session);
// The new session number, -1 on failure.
std::int32_t createSession(ServerContext& ctx, std::int32_t idUser, std::int32_t idTest,
                           std::int64_t start, const std::string& host, std::int32_t timeLimit);
// Deleted row count, -1 on failure.
std::int64_t deleteSession(ServerContext& ctx, std::int32_t idSession);

// Resumes the pupil's open session for the test (same questions and token,
// saved answers in userdata, remaining time) or assembles a new personal test
// and opens a session. Null with errorMessage set on failure: a switched-off
// test, a deleted pupil, a new attempt beyond the test's attempt limit, or a
// personal test that could not be written (its session is removed again).
// Parallel calls for one pupil and test get the same session.
std::unique_ptr<TQuestionBase> buildTest(ServerContext& ctx, std::int32_t idUser,
                                         std::int32_t idTest, const std::string& host,
                                         std::string& errorMessage);

// Duration in seconds as "HH:mm:ss" (hours may exceed 23).
std::string timeSpentText(std::int64_t seconds);
