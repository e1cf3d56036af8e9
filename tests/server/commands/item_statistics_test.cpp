// Per-question statistics of one test: a fixture of six graded sheets whose
// facility, discrimination and variant counts were worked out by hand.
#include <filesystem>

#include "core/Text.h"
#include "server/commands/AdminCommands.h"
#include "server/commands/ItemStatistics.h"
#include "server/commands/ResultCommands.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"

using namespace lumora::test;

namespace {

struct Reply {
  nlohmann::json record;
  std::string payload;
};

Reply split(const std::string& text) {
  const std::size_t eol = text.find("\r\n");
  EXPECT_NE(eol, std::string::npos) << text;
  return {nlohmann::json::parse(text.substr(0, eol), nullptr, false),
          eol == std::string::npos ? "" : text.substr(eol + 2)};
}

// What a pupil answered to one question: the key and the points it earned.
struct Given {
  int question;  // index into the fixture's questions
  std::string key;
  bool right;
};

class ItemStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LayOutFolders(ctx, root.path());
    db = makeCatalogue(root.path() / "bin" / "database.dbs");
    ctx.db = db.get();

    // First base: q0 one right of three, q1 several right (2 points), q2 a
    // text answer, q3 everybody knows, q4 nobody knows.
    auto first = std::make_unique<TQuestionBase>();
    first->SetInfo("Математика", "Числа", "pw", 0);
    auto q0 = makeQuestion(kKindOne, "<p>Сколько будет 2&nbsp;+&nbsp;2?</p>[img]pic1[/img]", {{"3", 0}, {"4", 0}, {"5", 0}});
    q0->SetKey(variantIds(*q0, {1}));
    auto q1 = makeQuestion(kKindMany, "Отметьте\\nпростые  <b>числа</b>", {{"2", 0}, {"4", 0}, {"7", 0}});
    q1->SetKey(variantIds(*q1, {0, 2}));
    auto q2 = makeQuestion(kKindText, "Столица России?", {{"Москва", 0}});
    auto q3 = makeQuestion(kKindText, "Сколько дней в неделе?", {{"7", 0}});
    auto q4 = makeQuestion(kKindOne, "Трудный &amp; длинный вопрос", {{"x", 0}, {"y", 0}});
    q4->SetKey(variantIds(*q4, {1}));
    // Second base: q5, drawn into four of the six tests only.
    auto second = std::make_unique<TQuestionBase>();
    second->SetInfo("Логика", "Да и нет", "pw", 0);
    second->FInfo.id = first->FInfo.id + 1;
    auto q5 = makeQuestion(kKindOne, "Верно ли, что 1 > 2?", {{"да", 0}, {"нет", 0}});
    q5->SetKey(variantIds(*q5, {1}));

    for (auto* q : {&q0, &q1, &q2, &q3, &q4}) {
      questions.push_back({first->FInfo.id, (*q)->FQuestionID, *q == q1 ? 2 : 1, q->get()});
      first->addQuestion(std::move(*q));
    }
    questions.push_back({second->FInfo.id, q5->FQuestionID, 1, q5.get()});
    second->addQuestion(std::move(q5));
    Catalogue cat{*db};
    cat.base(ctx, *first);
    cat.base(ctx, *second);
    bases.push_back(std::move(first));
    bases.push_back(std::move(second));
  }

  std::string id(int question, int variant) const {
    return std::to_string(questions[question].question->FVariants[variant].id);
  }

  // A graded sheet of session n as grading leaves it, and its results row.
  void graded(std::int32_t n, std::int64_t test, double created, const std::vector<Given>& answers) {
    TUserAnswer sheet;
    sheet.id_user = n;
    sheet.id_testing = n;
    for (const Given& g : answers) {
      const Question& q = questions[g.question];
      sheet.answers.push_back({q.idQuest, q.idFile, g.key, g.right ? q.ball : 0, q.ball});
      sheet.fullBall += g.right ? q.ball : 0;
      sheet.allBall += q.ball;
    }
    ASSERT_TRUE(lumora::WriteFileAtomic(ctx.resdataDir + std::to_string(n) + ".res", sheet.AsJSON()));
    insertRow(*db,
              "INSERT INTO results(id_user, user_name, id_group, group_name, id_test, test_name, ball, maxball, "
              "created, id_session) VALUES(?, 'Ученик', 1, '7А', ?, 'Тест', ?, ?, ?, ?)",
              {std::int64_t{n}, test, std::int64_t{sheet.fullBall}, std::int64_t{sheet.allBall}, created,
               std::int64_t{n}});
  }

  // Six sheets of test 1 on days 45001..45006, oldest first, plus a sheet
  // of another test, one of test 1 long before, and a row without a sheet.
  void sixSheets() {
    const std::string right0 = id(0, 1), right1 = id(1, 0) + "," + id(1, 2) + ",";
    // Totals (of 1+2+1+1+1 and, with q5, +1): S1 5/6, S2 3/7, S3 4/6, S4 3/7,
    // S5 3/7, S6 2/7; so the order is S1 S3 S2 S4 S5 S6.
    graded(101, 1, 45001, {{2, "Москва", true}, {0, right0 + ",", true}, {1, right1, true},
                           {3, "7", true}, {4, id(4, 0) + ",", false}});
    graded(102, 1, 45002, {{5, id(5, 0) + ",", false}, {0, right0 + ",", true}, {1, id(1, 0) + ",", false},
                           {2, "Москва", true}, {3, "7", true}, {4, id(4, 0) + ",", false}});
    graded(103, 1, 45003, {{0, id(0, 0) + ",", false}, {1, right1, true}, {2, "Москва", true},
                           {3, "7", true}, {4, id(4, 0) + ",", false}});
    graded(104, 1, 45004, {{0, right0 + ",", true}, {1, id(1, 1) + ",", false}, {2, "Киев", false},
                           {3, "7", true}, {4, id(4, 0) + ",", false}, {5, id(5, 1) + ",", true}});
    graded(105, 1, 45005, {{0, right0 + ",", true}, {1, "", false}, {2, "", false}, {3, "7", true},
                           {4, "", false}, {5, id(5, 1) + ",", true}});
    graded(106, 1, 45006, {{0, id(0, 2) + ",", false}, {1, id(1, 0) + "," + id(1, 1) + "," + id(1, 2) + ",", false},
                           {2, "Питер", false}, {3, "7", true}, {4, id(4, 0) + ",", false},
                           {5, id(5, 1) + ",", true}});
    graded(107, 2, 45007, {{0, id(0, 0) + ",", false}, {4, id(4, 1) + ",", true}});
    graded(108, 1, 44000, {{0, id(0, 0) + ",", false}, {4, id(4, 1) + ",", true}});
    insertRow(*db,
              "INSERT INTO results(id_user, user_name, id_group, group_name, id_test, test_name, ball, maxball, "
              "created, id_session) VALUES(9, 'Без листа', 1, '7А', 1, 'Тест', 5, 10, 45003, 999)",
              {});
  }

  struct Question {
    std::int64_t idFile;
    std::int64_t idQuest;
    int ball;
    const TQuestion* question;
  };

  TempRoot root;
  std::unique_ptr<Database> db;
  ServerContext ctx;
  std::vector<std::unique_ptr<TQuestionBase>> bases;
  std::vector<Question> questions;
};

TEST_F(ItemStatisticsTest, FiguresOfEachQuestionMatchTheHandComputation) {
  sixSheets();
  const Reply r = split(dispatchCommand(ctx, "analys", "items",
                                        " WHERE 1=1 AND created>=45000 AND created<=45010 ORDER BY id DESC", 1));
  EXPECT_EQ(r.record.value("dType", ""), "table");
  std::vector<std::string> fields;
  for (const auto& c : r.record.value("columns", nlohmann::json::array())) fields.push_back(c.at("field"));
  EXPECT_EQ(fields, (std::vector<std::string>{"num", "quest", "answered", "facility", "discrimination",
                                              "variants", "skipped", "mark"}));
  const nlohmann::json rows = nlohmann::json::parse(r.payload, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << r.payload;
  ASSERT_EQ(rows.size(), 6u) << r.payload;

  // By hand. Upper 27 % of 6 sheets = 2: S1, S3; lower: S5, S6. q5 is in 4
  // sheets (S2 S4 S5 S6, ranked in that order as S2, S4, S5 tie and the
  // older goes first): groups of 1, upper S2 (wrong), lower S6 (right).
  const struct {
    int question;
    const char* text;
    const char* answered;
    const char* facility;
    const char* discrimination;
    const char* variants;
    const char* skipped;
    const char* mark;
  } expected[] = {
      // q0 right in S1 S2 S4 S5: 4/6; upper 1/2, lower 1/2.
      {0, "Сколько будет 2 + 2?", "6", "0.67", "0.00", "A: 1; B: 4; C: 1", "0", ""},
      // q1 right in S1 S3: 2/6; upper 2/2, lower 0/2. "2" picked in S1 S2 S3 S6,
      // "4" in S4 S6, "7" in S1 S3 S6; S5 left it.
      {1, "Отметьте простые числа", "6", "0.33", "1.00", "A: 4; B: 2; C: 3", "1", ""},
      // q2 right in S1 S2 S3: 3/6; upper 2/2, lower 0/2.
      {2, "Столица России?", "6", "0.50", "1.00", "", "1", ""},
      // q3 right everywhere.
      {3, "Сколько дней в неделе?", "6", "1.00", "0.00", "", "0", kItemTooEasy},
      // q4 right nowhere; S5 left it, the others picked x.
      {4, "Трудный & длинный вопрос", "6", "0.00", "0.00", "A: 5; B: 0", "1", kItemTooHard},
      // q5 right in S4 S5 S6: 3/4; upper 0/1, lower 1/1.
      {5, "Верно ли, что 1 > 2?", "4", "0.75", "-1.00", "A: 1; B: 3", "0", kItemNegative},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.text);
    const auto& row = rows[i];
    EXPECT_EQ(row.value("id_quest", ""), std::to_string(questions[e.question].idQuest));
    EXPECT_EQ(row.value("id_file", ""), std::to_string(questions[e.question].idFile));
    EXPECT_EQ(row.value("quest", ""), e.text);
    EXPECT_EQ(row.value("answered", ""), e.answered);
    EXPECT_EQ(row.value("facility", ""), e.facility);
    EXPECT_EQ(row.value("discrimination", ""), e.discrimination);
    EXPECT_EQ(row.value("variants", ""), e.variants);
    EXPECT_EQ(row.value("skipped", ""), e.skipped);
    EXPECT_EQ(row.value("mark", ""), e.mark);
  }
}

TEST_F(ItemStatisticsTest, TheFilterChoosesTheSheetsAndHostileDataIsRefused) {
  sixSheets();
  const auto answered = [&](const std::string& data, std::int64_t test) {
    const Reply r = split(dispatchCommand(ctx, "analys", "items", data, test));
    const nlohmann::json rows = nlohmann::json::parse(r.payload, nullptr, false);
    std::vector<std::string> out;
    if (rows.is_array())
      for (const auto& row : rows) out.push_back(row.value("answered", ""));
    return out;
  };
  // Without the period the sheet of day 44000 counts too (q0 and q4 only).
  EXPECT_EQ(answered(" WHERE 1=1 ORDER BY id DESC", 1), (std::vector<std::string>{"7", "6", "6", "6", "7", "4"}));
  // Another test has its own sheets.
  EXPECT_EQ(answered(" WHERE 1=1 AND created>=45000 ORDER BY id DESC", 2), (std::vector<std::string>{"1", "1"}));
  // The class and pupil conditions narrow the sheets as for the results.
  EXPECT_EQ(answered(" WHERE 1=1 AND id_user=104 ORDER BY user_name", 1),
            (std::vector<std::string>{"1", "1", "1", "1", "1", "1"}));
  EXPECT_EQ(answered(" WHERE 1=1 AND id_group=2 ORDER BY id DESC", 1), std::vector<std::string>{});

  const std::string before = rows(*db, "SELECT * FROM results").dump();
  for (const char* data : {"", " WHERE 1=1; DELETE FROM results ORDER BY id DESC",
                           " WHERE 1=1 OR 1=1 ORDER BY id DESC", " WHERE 1=1 AND id_test=(SELECT 1) ORDER BY id DESC"}) {
    SCOPED_TRACE(data);
    const Reply r = split(dispatchCommand(ctx, "analys", "items", data, 1));
    EXPECT_TRUE(lumora::StartsWith(r.payload, "Ошибка выполнения запроса!\r\n")) << r.payload;
  }
  EXPECT_EQ(rows(*db, "SELECT * FROM results").dump(), before);
}

TEST(ItemStatistics, TooFewSheetsGiveNoDiscriminationAndGoneBasesNoText) {
  TUserAnswer one;
  one.answers.push_back({7, 3, "1,", 1, 1});
  const auto none = [](std::int64_t, std::int64_t) { return TItemQuestion{}; };
  const std::vector<TItemStat> stats = computeItemStatistics({one}, none);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].answered, 1);
  EXPECT_DOUBLE_EQ(stats[0].facility, 1.0);
  EXPECT_FALSE(stats[0].discrimination.has_value());
  EXPECT_FALSE(stats[0].negative);
  EXPECT_TRUE(stats[0].tooEasy);
  EXPECT_EQ(stats[0].text, "");
  EXPECT_TRUE(stats[0].variants.empty());
}

TEST(ItemStatistics, PlainTextOfQuestionMarkup) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p><b>Жирный</b> текст</p>", "Жирный текст"},
      {"До[img]a1b2[/img]после", "До после"},
      {"строка\\nвторая", "строка вторая"},
      {"&lt;b&gt; &amp;lt; &quot;x&quot;", "<b> &lt; \"x\""},
      {"  пробелы \t вокруг  ", "пробелы вокруг"},
      {"<span", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ItemPlainText(c.html), c.text) << c.html;
}

}  // namespace
