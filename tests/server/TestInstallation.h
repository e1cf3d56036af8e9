#pragma once
// A testing installation for the session and endpoint tests: a catalogue
// built from the shipped schema, installed bases written with the shared
// library, the result template, and answer sheets as the browser sends them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/FileUtils.h"
#include "core/QuestionBase.h"
#include "records/JsonRows.h"
#include "server/store/Database.h"
#include "server/store/RowUtils.h"
#include "server/ServerContext.h"

namespace lumora::test {

// A fresh SQLite catalogue file made from server/store/schema/schema.sql.
inline std::unique_ptr<Database> makeSqliteCatalogue(const std::filesystem::path& file) {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/server/store/schema/schema.sql");
  std::stringstream raw;
  raw << in.rdbuf();
  std::string schema;
  std::string line;
  while (std::getline(raw, line)) schema += line.substr(0, line.find("--")) + "\n";
  // An empty file is an empty SQLite database; the store never creates one.
  std::ofstream(file, std::ios::binary | std::ios::trunc).close();
  auto db = CreateSqliteDatabase();
  std::string error;
  if (!db->Connect(file.string(), error)) throw std::runtime_error(error);
  std::size_t start = 0;
  for (std::size_t end; (end = schema.find(';', start)) != std::string::npos; start = end + 1)
    if (!db->justExecSQL(schema.substr(start, end - start)))
      throw std::runtime_error("schema statement failed: " + schema.substr(start, end - start));
  return db;
}

// The PostgreSQL server the suite runs against a second time, or empty.
inline std::string postgresTestUrl() {
  const char* url = std::getenv("LUMORA_TEST_PG_URL");
  return url != nullptr ? url : "";
}

// The URL of a new, empty schema of the test cluster: every catalogue its
// own, so tests running at once never see each other's rows.
inline std::string freshPostgresSchema() {
  static std::atomic<int> counter{0};
  const std::string base = postgresTestUrl();
  const std::string schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  auto admin = CreatePostgresDatabase();
  std::string error;
  if (!admin->Connect(base, error)) throw std::runtime_error(error);
  if (!admin->justExecSQL("CREATE SCHEMA " + schema)) throw std::runtime_error("cannot create schema " + schema);
  admin->Disconnect();
  return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

// A fresh catalogue: an SQLite file at `file`, or, when the suite runs
// against PostgreSQL, an empty schema of the test cluster (the file is not
// made then).
inline std::unique_ptr<Database> makeCatalogue(const std::filesystem::path& file) {
  if (postgresTestUrl().empty()) return makeSqliteCatalogue(file);
  auto db = CreatePostgresDatabase();
  std::string error;
  if (!db->Connect(freshPostgresSchema(), error)) throw std::runtime_error(error);
  return db;
}

inline std::int64_t insertRow(Database& db, const std::string& sql, const SqlParams& params) {
  std::string answer;
  if (!db.InsertSQL(sql, params, answer)) throw std::runtime_error(sql + ": " + answer);
  return std::stoll(answer);
}

// A store that refuses one kind of write to a table, as a full disk would,
// until AllowWrites: a trigger in either dialect. when is "INSERT" or
// "UPDATE"; name must be a plain word.
inline void RefuseWrites(Database& db, const std::string& name, const std::string& when, const std::string& table) {
  std::string answer;
  bool ok = false;
  if (db.kind() == StoreKind::Sqlite) {
    ok = db.ExecSQL("CREATE TRIGGER " + name + " BEFORE " + when + " ON " + table +
                        " BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                    {}, answer);
  } else {
    ok = db.ExecSQL("CREATE OR REPLACE FUNCTION " + name +
                        "_fn() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'disk full'; END $$",
                    {}, answer) &&
         db.ExecSQL("CREATE TRIGGER " + name + " BEFORE " + when + " ON " + table +
                        " FOR EACH ROW EXECUTE FUNCTION " + name + "_fn()",
                    {}, answer);
  }
  if (!ok) throw std::runtime_error("RefuseWrites: " + answer);
}

inline void AllowWrites(Database& db, const std::string& name, const std::string& table) {
  std::string answer;
  const bool ok = db.kind() == StoreKind::Sqlite
                      ? db.ExecSQL("DROP TRIGGER " + name, {}, answer)
                      : db.ExecSQL("DROP TRIGGER " + name + " ON " + table, {}, answer) &&
                            db.ExecSQL("DROP FUNCTION " + name + "_fn()", {}, answer);
  if (!ok) throw std::runtime_error("AllowWrites: " + answer);
}

// The query's answer as the replies carry it (a row list), for checks.
inline nlohmann::json rows(Database& db, const std::string& sql, const SqlParams& params = {}) {
  return nlohmann::json::parse(db.ParseSQL(sql, params), nullptr, false);
}

inline int countRows(Database& db, const std::string& table) {
  return std::stoi(selectRows(db, "SELECT Count(*) AS n FROM " + table).value(0, "n"));
}

inline std::unique_ptr<TQuestion> makeQuestion(std::string_view kind, std::string_view text,
                                               std::vector<std::pair<std::string, int>> variants) {
  auto q = std::make_unique<TQuestion>();
  q->FQuestionType = std::string(kind);
  q->SetQuestion(text);
  for (const auto& [value, index] : variants) q->AddVariant(TVariant{0, value, index});
  return q;
}

inline std::string variantIds(const TQuestion& q, std::initializer_list<int> positions) {
  std::string key;
  for (int p : positions) key += std::to_string(q.FVariants[static_cast<std::size_t>(p)].id) + ",";
  return key;
}

// One question of every kind; the first shows a picture, the second holds a
// raw line break (stored texts never should, but a hand-edited file may).
inline std::unique_ptr<TQuestionBase> sampleBase() {
  auto base = std::make_unique<TQuestionBase>();
  base->SetInfo("Математика", "Все виды заданий", "pw", 0);
  auto one = makeQuestion(kKindOne, "Сколько будет 2 + 2? [img]chart[/img]", {{"3", 0}, {"4", 0}, {"5", 0}});
  one->SetKey(variantIds(*one, {1}));
  auto many = makeQuestion(kKindMany, "Простые числа", {{"2", 0}, {"4", 0}, {"7", 0}});
  many->SetKey(variantIds(*many, {0, 2}));
  many->FQuestion = "Отметьте\r\nпростые\tчисла";
  auto seq = makeQuestion(kKindSequence, "По возрастанию", {{"1", 0}, {"2", 0}, {"3", 0}});
  seq->SetKey(variantIds(*seq, {0, 1, 2}));
  auto match = makeQuestion(kKindMatch, "Углы фигур", {{"Треугольник", 0}, {"Квадрат", 0}, {"3", 1}, {"4", 1}});
  match->SetKey(std::to_string(match->FVariants[0].id) + "=" + std::to_string(match->FVariants[2].id) +
                "," + std::to_string(match->FVariants[1].id) + "=" +
                std::to_string(match->FVariants[3].id) + ",");
  auto text = makeQuestion(kKindText, "Столица России?", {{"Москва", 0}});
  for (auto* q : {&one, &many, &seq, &match, &text}) base->addQuestion(std::move(*q));
  return base;
}

// The answer that earns a question its points.
inline std::string rightAnswer(const TQuestion& q) {
  return q.FQuestionType == kKindText ? q.FVariants.front().value : q.FKey;
}

// One answer of a browser sheet: the question's place (num) and the key.
struct SheetAnswer {
  int num;
  std::string key;
  std::int64_t id = 0;
};

inline std::string sheetJson(std::int64_t user, std::int64_t session, std::int64_t srs,
                             const std::vector<SheetAnswer>& answers) {
  nlohmann::json sheet = {{"id_user", user}, {"id_testing", session}, {"srs", srs},
                          {"answers", nlohmann::json::array()}};
  for (const auto& a : answers)
    sheet["answers"].push_back({{"num", a.num}, {"id", a.id}, {"key", a.key}, {"id_file", 0},
                                {"max_ball", 0}, {"user_ball", 0}});
  return sheet.dump();
}

// Every answer of the test right, or wrong where wrong[i] is set.
inline std::vector<SheetAnswer> answersFor(const TQuestionBase& test, std::vector<bool> wrong = {}) {
  std::vector<SheetAnswer> out;
  for (int i = 0; i < test.QuestionsCount(); ++i) {
    const TQuestion& q = *test.FQuestions[static_cast<std::size_t>(i)];
    const bool bad = static_cast<std::size_t>(i) < wrong.size() && wrong[static_cast<std::size_t>(i)];
    out.push_back({i + 1, bad ? "0," : rightAnswer(q), q.FQuestionID});
  }
  return out;
}

// The catalogue rows a test scenario needs.
struct Catalogue {
  Database& db;

  std::int64_t group(const std::string& name) {
    return insertRow(db, "INSERT INTO groups(name, deleted) VALUES(?, 0)", {name});
  }
  std::int64_t pupil(const std::string& fio, std::optional<std::string> pass, std::int64_t group) {
    return insertRow(db, "INSERT INTO users(fio, pass, id_group, deleted) VALUES(?, ?, ?, 0)",
                     {fio, pass ? SqlValue(*pass) : SqlValue(nullptr), group});
  }
  // Saves base as bases/<id>.jsc and registers it.
  std::int64_t base(const ServerContext& ctx, const TQuestionBase& base) {
    const std::string id = std::to_string(base.FInfo.id);
    if (!base.saveToFile(ctx.basesDir + id + ".jsc")) throw std::runtime_error("cannot save base");
    return insertRow(db, "INSERT INTO bases(id_file, subject, quest_count, status) VALUES(?, ?, ?, 0)",
                     {id, base.FInfo.subject, std::int64_t{base.QuestionsCount()}});
  }
  std::int64_t test(const std::string& subject, int minutes, bool shuffle = false, bool showQuestions = true,
                    bool showAnswers = true, bool enable = true) {
    return insertRow(db,
                     "INSERT INTO tests(subject, time_limit, shuffle, show_questions, show_answers, enable) "
                     "VALUES(?, ?, ?, ?, ?, ?)",
                     {subject, std::int64_t{minutes}, std::int64_t{shuffle}, std::int64_t{showQuestions},
                      std::int64_t{showAnswers}, std::int64_t{enable}});
  }
  void rule(std::int64_t test, std::int64_t baseRow, int count, int ball) {
    insertRow(db, "INSERT INTO test_rules(id_test, id_base, quest_count, ball) VALUES(?, ?, ?, ?)",
              {test, baseRow, std::int64_t{count}, std::int64_t{ball}});
  }
  void markRule(std::int64_t test, int from, int to, const std::string& info, const std::string& mark) {
    insertRow(db, "INSERT INTO mark_rules(id_test, ball_from, ball_to, info, result) VALUES(?, ?, ?, ?, ?)",
              {test, std::int64_t{from}, std::int64_t{to}, info, mark});
  }
};

inline void installTemplate(const ServerContext& ctx) {
  std::filesystem::copy_file(std::string(LUMORA_SOURCE_DIR) + "/templates/result.html",
                             ctx.templatesDir + "result.html",
                             std::filesystem::copy_options::overwrite_existing);
}

inline std::string readText(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return {};
  if (bytes.rfind(std::string(kUtf8Bom), 0) == 0) bytes.erase(0, kUtf8Bom.size());
  return bytes;
}

}  // namespace lumora::test
