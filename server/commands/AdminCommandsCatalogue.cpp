// Handlers of the catalogue tables: bases, tests, test_rules, mark_rules,
// groups and users.
#include "core/Text.h"
#include "records/JsonRows.h"
#include "records/MarkBands.h"
#include "server/commands/AdminCommands.h"
#include "server/commands/AdminCommandsCatalogue.h"
#include "server/install/Removal.h"

namespace {

// Does the record switch the test on ({"enable":1} or "1")?
bool switchesOn(const std::string& record) {
  // Parsing with exceptions off turns a malformed record into a discarded value, which is neither
  // an array nor an object, so bad JSON means "not switching on" rather than an exception.
  const nlohmann::json parsed = nlohmann::json::parse(record, nullptr, false);
  // An array record is judged by its first element only; an empty array stays as it is and fails
  // the object test below.
  const nlohmann::json& object = parsed.is_array() && !parsed.empty() ? parsed[0] : parsed;
  if (!object.is_object() || !object.contains("enable")) return false;
  const nlohmann::json& enable = object["enable"];
  // Only the integer 1 or the string "1" count, so 1.0, true or "01" leave the test as it was and
  // skip the mark-band check.
  return (enable.is_number_integer() && enable.get<std::int64_t>() == 1) || (enable.is_string() && enable == "1");
}

// Why the test may not be switched on yet: its mark bands must give every
// score from 0 to the test's maximum exactly one mark. Empty when it may.
std::string switchOnRefusal(ServerContext& ctx, std::int64_t test) {
  // The maximum is the sum of quest_count times ball over the test's rules: rules of 10 questions
  // at 1 point and 5 at 2 give 20. A rule whose values do not parse adds nothing.
  const Rows rules = queryRows(ctx, "SELECT quest_count, ball FROM test_rules WHERE id_test=?", {test});
  std::int64_t maximum = 0;
  for (int i = 0; i < rules.count(); ++i) {
    std::int64_t count = 0, ball = 0;
    if (lumora::ParseInt64(rules.value(i, "quest_count"), count) && lumora::ParseInt64(rules.value(i, "ball"), ball))
      maximum += count * ball;
  }
  // Bands whose bounds do not parse are dropped before the check, so they count as missing. A test
  // with no rules at all is checked against a maximum of 0.
  const Rows marks = queryRows(ctx, "SELECT ball_from, ball_to, result FROM mark_rules WHERE id_test=?", {test});
  std::vector<lumora::MarkBand> bands;
  for (int i = 0; i < marks.count(); ++i) {
    lumora::MarkBand band;
    if (!lumora::ParseInt64(marks.value(i, "ball_from"), band.from) ||
        !lumora::ParseInt64(marks.value(i, "ball_to"), band.to))
      continue;
    band.mark = marks.value(i, "result");
    bands.push_back(std::move(band));
  }
  // The problems found become the refusal text, which is returned as it is.
  return lumora::markBandMessage(lumora::markBandProblems(std::move(bands), maximum));
}

}  // namespace

namespace admin {

// data is ignored here; id is the base row for "tests" and "delete".
std::string handleBases(ServerContext& ctx, const std::string& action, const std::string&, std::int64_t id) {
  CommandReply reply("bases");
  // The rows also carry id and id_file, which get no column entry of their own.
  if (action == "select") {
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("subject", "Предмет", 150);
    reply.column("theme", "Тема", 150);
    reply.column("author", "Автор", 100);
    reply.column("quest_count", "Заданий", 70);
    reply.column("stat", "Статус", 70);
    // "ОК" here is Cyrillic, unlike the Latin "OK" of status replies.
    reply.payload = queryText(ctx,
                              "SELECT id, id_file, subject, theme, author, "
                              "iif(status>0,'Повреждена','ОК') as stat, quest_count "
                              "FROM bases ORDER BY subject COLLATE NAMES, theme COLLATE NAMES");
  } else if (action == "tests") {
    // The tests that draw questions from the base, so that deleting it can
    // name them in one request.
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("subject", "Наименование", 250);
    reply.payload = queryText(ctx,
                              "SELECT DISTINCT tests.id, tests.subject FROM tests, test_rules "
                              "WHERE test_rules.id_test = tests.id AND test_rules.id_base=? ORDER BY tests.id",
                              {id});
  } else if (action == "delete") {
    reply.info.dType = "message";
    // A base id with no row gives "ERROR" without calling removeBase.
    const Rows rows = queryRows(ctx, "SELECT id_file FROM bases WHERE id=?", {id});
    // The files to remove are named by the row, never by the request.
    if (rows.count() < 1)
      reply.info.data = "ERROR";
    else
      reply.info.data = removeBase(ctx, rows.value(0, "id_file")) ? "OK" : "ERROR";
  }
  // "get" and "update" are known and do nothing, like any other action.
  return reply.text();
}

std::string handleTests(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t id) {
  CommandReply reply("tests");
  if (action == "select") {
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("enabled", "Активен", 70);
    reply.column("subject", "Наименование", 250);
    reply.column("bas_count", "Баз", 70);
    reply.column("quest_count", "Заданий", 70);
    reply.column("shuffled", "Перемеш.", 70);
    reply.column("attempts", "Попыток", 70);
    // The outer join keeps a test without rules, with zero counts. An
    // unlimited test shows no attempt count.
    reply.payload = queryText(
        ctx,
        "SELECT tst.id, tst.subject, tst.enable, iif(tst.enable=1,'Да','') as enabled, "
        "iif(tst.shuffle=1,'Да','') as shuffled, SUM(iif(tsr.id IS NULL,0,1)) as bas_count, "
        "SUM(iif(tsr.quest_count IS NULL,0,tsr.quest_count)) as quest_count, tst.id_file, "
        "iif(tst.attempt_limit>0,CAST(tst.attempt_limit AS TEXT),'') as attempts "
        "FROM tests AS tst LEFT JOIN test_rules AS tsr ON (tst.id=tsr.id_test) "
        "GROUP BY tst.id, tst.subject, tst.enable, tst.shuffle, tst.id_file, tst.attempt_limit ORDER BY tst.id");
  } else if (action == "get") {
    reply.info.dType = "record";
    reply.payload = queryText(ctx, "SELECT * FROM tests WHERE id=?", {id});
  } else if (action == "insert") {
    // A refused record or a store failure leaves insertWithId as CommandFailed, which is not
    // caught here.
    insertWithId(ctx, reply, "INSERT INTO tests(|fields|) VALUES (|values|)", "tests", data);
  } else if (action == "update") {
    // The mark bands are checked only when the record switches the test on. Switching it off, or
    // any other edit, goes straight to the update.
    const std::string refused = switchesOn(data) ? switchOnRefusal(ctx, id) : std::string();
    if (refused.empty()) {
      recordStatusInData(ctx, reply, "UPDATE tests SET |data| WHERE id=?", "tests", data, {id});
    } else {
      reply.info.dType = "message";
      // Nothing is written in this case; the refusal text goes in data under dType "message".
      reply.info.data = "ERROR - тест не включён: " + refused;
    }
  } else if (action == "delete") {
    reply.info.dType = "message";
    // data holds "OK" or "ERROR" from removeTest's result; nothing is sent in the payload.
    reply.info.data = removeTest(ctx, id, false) ? "OK" : "ERROR";
  }
  return reply.text();
}

std::string handleTestRules(ServerContext& ctx, const std::string& action, const std::string& data,
                            std::int64_t id) {
  CommandReply reply("test_rules");
  if (action == "select") {  // id is the test
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("base_name", "База заданий", 250);
    reply.column("quest_count", "Заданий", 70);
    reply.column("ball", "Балл", 70);
    // The inner join leaves out any rule whose base row no longer exists. base_quest_count and
    // id_base are sent with each row but get no column entry.
    reply.payload = queryText(ctx,
                              "SELECT test_rules.id, (bases.subject || ', ' || bases.theme) as base_name, "
                              "test_rules.quest_count, test_rules.ball, test_rules.id_base, "
                              "bases.quest_count AS base_quest_count FROM bases, test_rules "
                              "WHERE bases.id = test_rules.id_base AND test_rules.id_test=?",
                              {id});
  } else if (action == "get") {
    reply.info.dType = "record";
    reply.payload = queryText(ctx, "SELECT * FROM test_rules WHERE id=?", {id});
  } else if (action == "insert") {
    insertWithId(ctx, reply, "INSERT INTO test_rules(|fields|) VALUES (|values|)", "test_rules", data);
  } else if (action == "update") {
    recordStatusInData(ctx, reply, "UPDATE test_rules SET |data| WHERE id=?", "test_rules", data, {id});
  } else if (action == "delete") {
    reply.info.dType = "message";
    // execStatus accepts a count of 0, so deleting an id that matches no row still answers "OK".
    reply.info.data = execStatus(ctx, "DELETE FROM test_rules WHERE id=?", {id});
  }
  return reply.text();
}

std::string handleMarkRules(ServerContext& ctx, const std::string& action, const std::string& data,
                            std::int64_t id) {
  CommandReply reply("mark_rules");
  if (action == "select") {  // id is the test
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("ball_from", "От", 50);
    reply.column("ball_to", "До", 50);
    reply.column("info", "Сообщение", 250);
    reply.column("result", "Оценка", 100);
    // Ordered by ball_from and then ball_to, so the bands list from the lowest score up.
    reply.payload = queryText(
        ctx, "SELECT * FROM mark_rules WHERE mark_rules.id_test=? ORDER BY ball_from, ball_to", {id});
  } else if (action == "get") {
    reply.info.dType = "record";
    reply.payload = queryText(ctx, "SELECT * FROM mark_rules WHERE id=?", {id});
  } else if (action == "insert") {
    insertWithId(ctx, reply, "INSERT INTO mark_rules(|fields|) VALUES (|values|)", "mark_rules", data);
  } else if (action == "update") {
    recordStatusInData(ctx, reply, "UPDATE mark_rules SET |data| WHERE id=?", "mark_rules", data, {id});
  } else if (action == "delete") {
    reply.info.dType = "message";
    reply.info.data = execStatus(ctx, "DELETE FROM mark_rules WHERE id=?", {id});
  }
  return reply.text();
}

std::string handleGroups(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t id) {
  CommandReply reply("groups");
  if (action == "select") {
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("name", "Наименование группы/класса", 200);
    // Soft-deleted classes (deleted=1) are hidden from the list but still found by "get".
    reply.payload = queryText(ctx, "SELECT * FROM groups WHERE deleted<>1 ORDER BY name COLLATE NAMES");
  } else if (action == "get") {
    reply.info.dType = "record";
    reply.payload = queryText(ctx, "SELECT * FROM groups WHERE id=?", {id});
  } else if (action == "insert") {
    // The new id is not returned for classes.
    recordStatusInData(ctx, reply, "INSERT INTO groups(|fields|) VALUES (|values|)", "groups", data, {});
  } else if (action == "update") {
    // Unlike tests and rules, the status of a class update goes in the payload, not in data.
    recordStatusInPayload(ctx, reply, "UPDATE groups SET |data| WHERE id=?", "groups", data, {id});
  } else if (action == "delete") {
    // Soft delete: results and pupils still refer to the class.
    reply.info.dType = "message";
    // The status goes in the payload while data stays unset, even though dType is "message".
    reply.payload = execStatus(ctx, "UPDATE groups SET deleted=1 WHERE id=?", {id});
  }
  return reply.text();
}

std::string handleUsers(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t id) {
  CommandReply reply("users");
  if (action == "select") {  // id is the class
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("fio", "Фамилия, имя", 250);
    reply.column("pass", "Пароль", 70);
    // The list tells only whether a password is set, never the password.
    reply.payload = queryText(ctx,
                              "SELECT id, fio, iif((pass IS NULL) OR (pass=''),'','есть') as pass "
                              "FROM users WHERE deleted=0 AND id_group=?",
                              {id});
  } else if (action == "get") {
    reply.info.dType = "record";
    // Every column of the row, unlike the list above, which only tells whether a password is set.
    reply.payload = queryText(ctx, "SELECT * FROM users WHERE id=?", {id});
  } else if (action == "insert") {
    recordStatusInData(ctx, reply, "INSERT INTO users(|fields|) VALUES (|values|)", "users", data, {});
  } else if (action == "update") {
    recordStatusInPayload(ctx, reply, "UPDATE users SET |data| WHERE id=?", "users", data, {id});
  } else if (action == "delete") {
    reply.info.dType = "message";
    // The pupil then drops out of "select", which lists only deleted=0.
    reply.payload = execStatus(ctx, "UPDATE users SET deleted=1 WHERE id=?", {id});
  }
  return reply.text();
}

}  // namespace admin
