#include "server/endpoints/BrowserEndpoints.h"

#include <filesystem>
#include <stdexcept>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "records/JsonRows.h"
#include "server/access/AccessGuards.h"
#include "server/http/HttpUtils.h"
#include "server/endpoints/QueryReply.h"
#include "server/store/RowUtils.h"
#include "server/sessions/Grading.h"
#include "server/sessions/SessionAnswers.h"
#include "server/sessions/Sessions.h"

namespace {

constexpr std::string_view kNotAllParams = "ERROR - not all parameters set";
constexpr const char* kPlainUtf8 = "text/plain; charset=utf-8";

// The list endpoints take a parameter only under its exact name.
const std::string* exactParam(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.params)
    if (key == name) return &value;
  return nullptr;
}

bool exactInt(const HttpRequest& request, std::string_view name, std::int64_t& value) {
  const std::string* text = exactParam(request, name);
  return text && lumora::ParseInt64(*text, value);
}

bool anyCaseInt(const HttpRequest& request, std::string_view name, std::int32_t& value) {
  return request.hasParam(name) && lumora::ParseInt32(request.param(name), value);
}

// Row lists answer as text; the test endpoints' short answers carry no type.
void notAllParams(HttpReply& reply, bool listReply = true) {
  reply.setText(std::string(kNotAllParams), listReply ? kPlainUtf8 : "");
}

constexpr const char* kPasswordMatches =
    "SELECT Count(*) as res FROM users WHERE id=? AND (pass=? OR (?='' AND pass IS NULL))";

std::string withoutControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) out += c;
  return out;
}

// Line breaks and tabs inside texts would break the client's parsing; they
// go before the document is written, so no escaped form of them is left.
void stripControlChars(TQuestionBase& test) {
  for (auto& q : test.FQuestions) {
    q->FQuestion = withoutControlChars(q->FQuestion);
    q->FKey = withoutControlChars(q->FKey);
    for (TVariant& v : q->FVariants) v.value = withoutControlChars(v.value);
  }
  TBaseInfo& info = test.FInfo;
  for (std::string* s : {&info.subject, &info.theme, &info.author, &info.userdata})
    *s = withoutControlChars(*s);
}

// The test goes to a pupil's browser: its keys, and the expected text of a
// free-text question, stay on the server, which grades from the .cld file.
void hideAnswers(TQuestionBase& test) {
  for (auto& q : test.FQuestions) {
    q->FKey.clear();
    if (q->FQuestionType == kKindText)
      for (TVariant& v : q->FVariants) v.value.clear();
  }
}

// The session number a sheet names, read without its answers; -1 when the
// text is no sheet (the save then fails on its own).
std::int64_t sessionOfSheet(std::string_view data) {
  if (lumora::StartsWith(data, lumora::kUtf8Bom)) data.remove_prefix(lumora::kUtf8Bom.size());
  const nlohmann::json doc = nlohmann::json::parse(
      data, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 1; }, false);
  if (!doc.is_object()) return -1;
  const auto it = doc.find("id_testing");
  return it != doc.end() && it->is_number_integer() ? it->get<std::int64_t>() : -1;
}

// The address an open session was handed out to; empty when none.
std::string sessionHost(ServerContext& ctx, std::int64_t session) {
  if (!ctx.db || session <= 0) return {};
  return selectRows(*ctx.db, "SELECT info FROM sessions WHERE id=?", {session}).value(0, "info");
}

}  // namespace

namespace {

// The key a class's pupil list is remembered under.
std::string usersKey(std::int64_t group) { return "users " + std::to_string(group); }

}  // namespace

void getGroups(ServerContext& ctx, const HttpRequest&, HttpReply& reply) {
  replyList(ctx, "groups", "SELECT * FROM groups WHERE deleted=0 ORDER BY name COLLATE NAMES", {}, reply);
}

bool rememberedGroups(ServerContext& ctx, const HttpRequest&, HttpReply& reply,
                      std::shared_ptr<const std::string>& body) {
  return replyRememberedList(ctx, "groups", reply, body);
}

bool rememberedUsers(ServerContext& ctx, const HttpRequest& request, HttpReply& reply,
                     std::shared_ptr<const std::string>& body) {
  std::int64_t group = 0;
  return exactInt(request, "id_group", group) && replyRememberedList(ctx, usersKey(group), reply, body);
}

bool rememberedTests(ServerContext& ctx, const HttpRequest&, HttpReply& reply,
                     std::shared_ptr<const std::string>& body) {
  return replyRememberedList(ctx, "tests", reply, body);
}

void getUsers(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::int64_t group = 0;
  if (!exactInt(request, "id_group", group)) return notAllParams(reply);
  // The password itself never leaves the server, only whether there is one.
  replyList(ctx, usersKey(group),
            "SELECT id, fio, iif((pass IS NULL) OR (pass=''),'','1') as pass FROM users "
            "WHERE deleted=0 AND id_group=?",
            {group}, reply);
}

void getUserInfo(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::int64_t user = 0;
  if (!exactInt(request, "id_user", user)) return notAllParams(reply);
  replyQuery(ctx,
             "SELECT fio, groups.name as groupname FROM users, groups "
             "WHERE users.id_group=groups.id AND users.id=?",
             {user}, reply);
}

void getTests(ServerContext& ctx, const HttpRequest&, HttpReply& reply) {
  replyList(ctx, "tests",
            "SELECT tst.id as id, subject, time_limit, SUM(tsr.quest_count) as quest_count "
            "FROM tests tst, test_rules tsr WHERE tst.id=tsr.id_test AND enable=1 "
            "GROUP BY tst.id, subject, time_limit",
            {}, reply);
}

void checkAuth(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::int64_t user = 0;
  const std::string* pass = exactParam(request, "pass");
  if (!exactInt(request, "id_user", user) || !pass) return notAllParams(reply);
  const std::string target = "user:" + std::to_string(user);
  if (!PupilMayTry(ctx, request, target, reply)) return;
  if (!replyQuery(ctx, kPasswordMatches, {user, *pass, *pass}, reply) || !reply.text) return;
  if (lumora::rowValue(lumora::parseRows(*reply.text), 0, "res") == "1")
    PupilSucceeded(ctx, request, target);
  else
    PupilFailed(ctx, request, target);
}

void getTest(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::int32_t user = 0;
  std::int32_t testId = 0;
  std::int32_t prepare = 0;
  const std::string pass = request.param("pass");
  if (!anyCaseInt(request, "id_user", user) || !anyCaseInt(request, "id_test", testId) ||
      !anyCaseInt(request, "prepare", prepare))
    return notAllParams(reply, false);
  if (!ctx.db) throw std::runtime_error("no database");
  const std::string target = "user:" + std::to_string(user);
  if (!PupilMayTry(ctx, request, target, reply)) return;

  // The same check as the password endpoint, so that a test is never handed
  // out on the client's word alone.
  const Rows rows = selectRows(*ctx.db, kPasswordMatches, {std::int64_t{user}, pass, pass});
  if (rows.count() < 0) throw std::runtime_error("password check failed");
  if (rows.value(0, "res") != "1") {
    PupilFailed(ctx, request, target);
    replyMessage("Неверный пароль", reply);
    return;
  }
  PupilSucceeded(ctx, request, target);

  std::string error;
  auto test = buildTest(ctx, user, testId, request.remoteAddress, error);
  if (!test) {
    replyMessage(error, reply);
    return;
  }
  if (prepare != 0) {
    reply.setText("OK");
    return;
  }
  hideAnswers(*test);
  test->setImgTags("/images/", ".jpg");
  stripControlChars(*test);
  reply.contentType = kPlainUtf8;
  // A classroom browser is shared: the next pupil must not find this one's
  // test, or its saved answers, in its cache.
  reply.cacheControl = "no-store";
  reply.streamBytes = std::string(lumora::kUtf8Bom) + withoutControlChars(test->toJson()) + "\r\n";
}

void getResult(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::int32_t saveonly = 0;
  if (!anyCaseInt(request, "saveonly", saveonly)) return notAllParams(reply, false);

  const std::string data = request.param("data");
  // The session's token is checked only while neither the address nor the
  // session is waiting out failed guesses.
  const std::int64_t session = sessionOfSheet(data);
  const std::string target = "session:" + std::to_string(session);
  if (!PupilMayTry(ctx, request, target, reply, sessionHost(ctx, session))) return;

  TUserAnswer sheet;
  std::string error;
  const bool saved = saveAnswers(ctx, data, sheet, error);
  if (error == kMsgWrongClient) PupilFailed(ctx, request, target);
  // A final submission after the time is up is still graded, from the
  // answers saved in time, so that the pupil gets a result; one for a
  // session already ended answers its result page, to its owner alone.
  if (!saved && !(saveonly != 1 && (error == kMsgTimeOver || error == kMsgSessionEnded))) {
    replyMessage(error.empty()
                     ? "Внимание! Сервер не отвечает на запросы, обратитесь к администратору"
                     : error,
                 reply);
    return;
  }
  if (saveonly == 1) {
    reply.setText("OK");
    return;
  }
  std::string page;
  gradeSession(ctx, sheet, error, page);
  if (error == kMsgWrongClient) PupilFailed(ctx, request, target);
  std::error_code ec;
  if (!page.empty() && std::filesystem::is_regular_file(page, ec)) {
    reply.setText("/results/" + std::filesystem::path(page).filename().string());
    return;
  }
  replyMessage(error, reply);
}

