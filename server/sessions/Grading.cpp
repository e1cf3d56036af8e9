#include "server/sessions/Grading.h"

// Grading a finished session: score, mark, result files, results row.
#include <openssl/rand.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/DateTime.h"
#include "core/FileUtils.h"
#include "core/Text.h"
#include "records/JsonRows.h"
#include "server/access/AdminAccess.h"
#include "server/store/RowUtils.h"
#include "server/sessions/SessionLocks.h"
#include "server/sessions/SessionPaths.h"
#include "server/sessions/SessionStore.h"
#include "server/sessions/SessionAnswers.h"
#include "server/sessions/Sessions.h"
#include "server/ServerLog.h"

namespace fs = std::filesystem;

namespace {

// The first count code points of a UTF-8 text.
std::string firstChars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size() && n < count; ++n) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

std::string resultHeader(const TTestSession& session, const TUserAnswer& sheet,
                         const TMarkMessage& mark) {
  const std::string name = lumora::EscapeHtmlText(session.user_name);
  const std::string group = lumora::EscapeHtmlText(session.group_name);
  std::string header = "<b>" + name + ", " + group + "</b><br/>" + htmlEscape(mark.info);
  header = lumora::ReplaceAll(std::move(header), "[БАЛЛ]", std::to_string(sheet.fullBall));
  header = lumora::ReplaceAll(std::move(header), "[ВРЕМЯ]", timeSpentText(sheet.time));
  header = lumora::ReplaceAll(std::move(header), "[ВСЕГО]", std::to_string(sheet.allBall));
  header = lumora::ReplaceAll(std::move(header), "[ФИО]", name);
  header = lumora::ReplaceAll(std::move(header), "[КЛАСС]", group);
  header = lumora::ReplaceAll(std::move(header), "[ГРУППА]", group);
  header = lumora::ReplaceAll(std::move(header), "[ОЦЕНКА]", mark.mark);
  if (sheet.allBall > 0) {
    const std::int64_t percent = std::int64_t{sheet.fullBall} * 100 / sheet.allBall;
    header = lumora::ReplaceAll(std::move(header), "[ПРОЦЕНТ]", std::to_string(percent) + "%");
  }
  return header;
}

constexpr std::size_t kPageTokenBytes = 16;

// The result page already written for session n, or empty. A second
// submission and a retry after a failed results row must answer, and
// overwrite, that same page rather than leave another one behind. Its name
// is kept in the store: asking the folder meant listing every page of the
// exam on every submission.
std::string existingResultPage(ServerContext& ctx, std::int32_t n) {
  const std::string name = resultPageName(ctx, n);
  // Only a name of the pupils' form (digits, "-", token) leads into the folder.
  if (!IsPupilResultName(name) || name.substr(0, name.find('-')) != std::to_string(n)) return {};
  return ctx.htmlDir + "results/" + name;
}

// Enough random bits that nobody finds a classmate's page by trying names.
bool newPageToken(std::string& token) {
  unsigned char bytes[kPageTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return true;
}

}  // namespace

void findMark(ServerContext& ctx, std::int32_t idTest, std::int32_t score, TMarkMessage& mark) {
  mark = {};
  if (!ctx.db) return;
  // The test's own rules come before the general ones (id_test 0); the upper
  // bound is deliberately not compared with the score.
  const Rows rows = selectRows(
      *ctx.db,
      "SELECT info,result FROM mark_rules WHERE (id_test=? OR id_test=0) AND ball_from<=? "
      "ORDER BY id_test DESC, ball_to DESC LIMIT 1",
      {std::int64_t{idTest}, std::int64_t{score}});
  if (rows.count() < 1) return;
  mark.info = rows.value(0, "info");
  mark.mark = rows.value(0, "result");
}

bool storeResult(ServerContext& ctx, const TUserAnswer& sheet, const TTestSession& session) {
  if (!ctx.db) return false;
  const std::string digest = PasswordHash(
      jsonEscape(session.user_name) + jsonEscape(session.group_name) +
      jsonEscape(session.test_name) + std::to_string(sheet.fullBall) +
      std::to_string(sheet.allBall) + sheet.mark + std::to_string(session.id));
  std::string answer;
  const bool ok = ctx.db->InsertSQL(
      "INSERT INTO results(id_user,user_name,id_group,group_name,id_session,id_test,test_name,"
      "ball,maxball,timecount,result,created,srs,info) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {std::int64_t{session.id_user}, firstChars(session.user_name, 250),
       std::int64_t{session.id_group}, firstChars(session.group_name, 250),
       std::int64_t{session.id}, std::int64_t{session.id_test},
       firstChars(session.test_name, 250), std::int64_t{sheet.fullBall},
       std::int64_t{sheet.allBall}, timeSpentText(sheet.time), sheet.mark,
       lumora::NowAsDayNumber(), digest, session.host},
      answer);
  std::int64_t key = 0;
  return ok && lumora::ParseInt64(answer, key) && key > 0;
}

void gradeSession(ServerContext& ctx, TUserAnswer& sheet, std::string& errorMessage,
                  std::string& resultPath) {
  errorMessage.clear();
  resultPath.clear();
  const std::int32_t n = sheet.id_testing;
  // One grading per session at a time: a second submission, or the expiry
  // run, finds the session gone and answers the page the first one wrote.
  SessionLock lock(n, ctx.db);

  std::string page = existingResultPage(ctx, n);
  TTestSession session;
  if (!findSession(ctx, -1, -1, n, session)) {
    if (page.empty()) {
      errorMessage = "Результаты не могут быть обработаны, сессия клиента не найдена";
      return;
    }
    // Graded or closed before: the page names the pupil and every answer,
    // so it goes only to the holder of the session's token.
    const auto graded = personalTest(ctx, n);
    if (graded && graded->FInfo.srs == sheet.srs)
      resultPath = page;
    else
      errorMessage = std::string(kMsgWrongClient);
    return;
  }
  const auto test = personalTest(ctx, n);
  if (!test) {
    commitPupilWork(ctx, [&] { return deleteSession(ctx, n) >= 0; });
    errorMessage = "Результаты не могут быть обработаны, файл клиента не найден";
    return;
  }
  if (test->FInfo.srs != sheet.srs) {
    errorMessage = std::string(kMsgWrongClient);
    return;
  }
  if (pastTimeLimit(ctx, session.time_start, session.time_limit)) {
    // Answers sent after the time was up do not count: what was saved in
    // time is graded, or an empty sheet.
    TUserAnswer saved;
    const std::size_t count = static_cast<std::size_t>(test->QuestionsCount());
    if (loadAnswers(ctx, n, saved, AnswerFile::Saved) && saved.answers.size() == count)
      sheet.answers = std::move(saved.answers);
    else
      sheet.answers.assign(count, TAnswer{});
  }
  // Each answer is graded against the question it names, whatever order
  // the sheet lists them in.
  if (sheet.answers.size() == static_cast<std::size_t>(test->QuestionsCount())) {
    std::vector<std::int64_t> places;
    for (std::size_t k = 0; k < sheet.answers.size(); ++k) places.push_back(static_cast<std::int64_t>(k));
    alignWithTest(sheet, places, *test);
  }
  if (!test->CalcBalls(sheet)) {
    errorMessage = std::string(kMsgCheckFailed);
    return;
  }
  std::int64_t spent = serverSeconds(ctx) - session.time_start;
  if (session.time_limit > 0 && spent > session.time_limit) spent = session.time_limit;
  sheet.time = static_cast<std::int32_t>(spent < 0 ? 0 : spent);

  TMarkMessage mark;
  findMark(ctx, test->FInfo.id_test, sheet.fullBall, mark);
  sheet.mark = htmlEscape(mark.mark);
  // Written once the mark is known, so the stored sheet carries it.
  if (!lumora::WriteFileAtomic(gradedSheetPath(ctx, n), sheet.AsJSON(), true))
    errorMessage = "Ошибка записи данных статистики";
  std::string token;
  if (page.empty()) {
    if (!newPageToken(token)) {
      errorMessage = "Не удалось сформировать результат";
      return;
    }
    page = resultPagePath(ctx, n, token);
  }
  const std::string header = resultHeader(session, sheet, mark);
  const std::string templateFile = ctx.templatesDir + "result.html";
  try {
    test->getListing(header, sheet, page, session.ts_show_quest, session.ts_show_answers,
                     templateFile);
    test->getListing(header, sheet, reportPagePath(ctx, n), true, true, templateFile);
  } catch (const std::exception&) {
    // The session stays, so the pupil can submit again.
    errorMessage = "Не удалось сформировать результат";
    return;
  }

  // The results row, the end of the session and the page's name go
  // together or not at all.
  const std::string pageName = fs::path(page).filename().string();
  const bool stored = commitPupilWork(ctx, [&] {
    return storeResult(ctx, sheet, session) && deleteSession(ctx, n) >= 0 &&
           writeResultPageName(ctx, n, pageName);
  });
  if (!stored) {
    // A page nobody will find again is not left behind; the retry writes
    // one under a new name.
    std::error_code ec;
    if (!token.empty()) fs::remove(page, ec);
    errorMessage = "Не удалось добавить результат базу, попробуйте еще раз";
    return;
  }
  resultPath = page;
}

void gradeSavedSession(ServerContext& ctx, std::int32_t n, std::string& errorMessage, std::string& resultPath) {
  TUserAnswer sheet;
  const bool saved = loadAnswers(ctx, n, sheet, AnswerFile::Saved);
  sheet.id_testing = n;
  if (const auto test = personalTest(ctx, n)) {
    sheet.srs = test->FInfo.srs;
    if (!saved) sheet.answers.assign(static_cast<std::size_t>(test->QuestionsCount()), TAnswer{});
  }
  // Without its personal test grading reports the session as damaged and
  // ends it.
  gradeSession(ctx, sheet, errorMessage, resultPath);
}

void expireSessions(ServerContext& ctx) {
  if (!ctx.db) return;
  const Rows rows = selectRows(
      *ctx.db,
      "SELECT id FROM sessions WHERE time_limit>0 AND status=0 AND (time_end+10<?)",
      {serverSeconds(ctx)});
  for (int i = 0; i < rows.count(); ++i) {
    std::int32_t n = 0;
    if (!lumora::ParseInt32(rows.value(i, "id"), n)) continue;
    // A session that ran out unanswered is an attempt all the same.
    std::string error;
    std::string path;
    gradeSavedSession(ctx, n, error, path);
    if (!error.empty()) writeLog(ctx, error);
  }
}

bool closeSession(ServerContext& ctx, std::int32_t n, std::string& errorMessage) {
  if (!ctx.db) throw std::runtime_error("the server's database is not open");
  // Graded from what was saved, or with no answers: a closed session is an
  // attempt too. Grading stores the result row and ends the session in one
  // transaction of its own.
  std::string page;
  gradeSavedSession(ctx, n, errorMessage, page);
  // Waits for a grading of the same session in progress, which may already
  // have ended it.
  SessionLock lock(n, ctx.db);
  const Rows open = selectRows(*ctx.db, "SELECT Count(*) AS n FROM sessions WHERE id=?", {std::int64_t{n}});
  if (open.count() < 1) {
    if (errorMessage.empty()) errorMessage = "Не удалось проверить состояние сеанса";
    return false;
  }
  if (open.value(0, "n") != "0") {
    // Deleting the row now would end the attempt without its results row.
    if (errorMessage.empty()) errorMessage = "Сеанс не удалось проверить";
    return false;
  }
  errorMessage.clear();
  // The personal test stays, as a graded session's does: it holds the token
  // that alone opens the result page to the pupil later.
  return true;
}
