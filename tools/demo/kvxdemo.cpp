// Lays out a demo installation: a question base holding every kind of
// question and a picture, a class with two pupils (one with a password) and a
// test with mark rules. Used by the README's demo command and by tests.
//
//   kvxdemo ROOT
//
// ROOT gets bases/, html/images/, and rows in bin/database.dbs (which must
// already exist, copied from empty.dbs). Prints the demo password.
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "core/Question.h"
#include "core/QuestionBase.h"
#include "server/Database.h"
#include "server/SchemaUpgrade.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPictureName = "demo_chart";
constexpr const char* kDemoPassword = "12345";

std::unique_ptr<TQuestion> makeQuestion(std::string_view kind, std::string_view text,
                                        std::initializer_list<std::pair<const char*, int>> variants) {
  auto q = std::make_unique<TQuestion>();
  q->FQuestionType = std::string(kind);
  q->SetQuestion(text);
  for (const auto& [value, index] : variants) q->AddVariant(TVariant{0, value, index});
  return q;
}

std::string ids(const TQuestion& q, std::initializer_list<int> positions) {
  std::string key;
  for (int p : positions) key += std::to_string(q.FVariants[static_cast<std::size_t>(p)].id) + ",";
  return key;
}

TQuestionBase buildBase() {
  TQuestionBase base;
  base.SetInfo("Математика", "Демонстрация всех видов заданий", "demo", 0);
  base.FInfo.author = "Lumora";
  base.FInfo.version = 1;

  auto one = makeQuestion(kKindOne, "Сколько будет 2 + 2 × 2?", {{"8", 0}, {"6", 0}, {"4", 0}});
  one->SetKey(ids(*one, {1}));
  auto many = makeQuestion(kKindMany, "Какие из чисел простые?",
                           {{"2", 0}, {"4", 0}, {"7", 0}, {"9", 0}});
  many->SetKey(ids(*many, {0, 2}));
  auto seq = makeQuestion(kKindSequence, "Расположите числа по возрастанию.",
                          {{"x<sup>0</sup> при x = 5", 0}, {"3", 0}, {"10", 0}});
  seq->SetKey(ids(*seq, {0, 1, 2}));
  auto match = makeQuestion(kKindMatch, "Сопоставьте фигуру и число её углов.",
                            {{"Треугольник", 0}, {"Квадрат", 0}, {"4", 1}, {"3", 1}, {"5", 1}});
  // Left ids paired with right ids in right-column order; the pentagon's 5 is a distractor.
  match->SetKey(std::to_string(match->FVariants[1].id) + "=" +
                std::to_string(match->FVariants[2].id) + "," +
                std::to_string(match->FVariants[0].id) + "=" +
                std::to_string(match->FVariants[3].id) + ",0=" +
                std::to_string(match->FVariants[4].id) + ",");
  auto text = makeQuestion(kKindText,
                           std::string("На диаграмме показаны оценки класса.<br/>[img]") +
                               kPictureName + "[/img]<br/>Какая оценка встречается чаще всего? "
                                              "Ответ запишите словом.",
                           {{"четыре", 0}});
  base.addQuestion(std::move(one));
  base.addQuestion(std::move(many));
  base.addQuestion(std::move(seq));
  base.addQuestion(std::move(match));
  base.addQuestion(std::move(text));
  return base;
}

bool drawPicture(const fs::path& file) {
  QImage image(360, 200, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const int counts[] = {2, 5, 11, 6};
  const char* labels[] = {"2", "3", "4", "5"};
  for (int i = 0; i < 4; ++i) {
    const int h = counts[i] * 14;
    p.fillRect(40 + i * 80, 170 - h, 50, h, QColor(70, 110, 180));
    p.setPen(Qt::black);
    p.drawText(58 + i * 80, 190, labels[i]);
  }
  p.drawLine(30, 170, 340, 170);
  p.end();
  return image.save(QString::fromStdString(file.string()), "JPEG");
}

struct Inserter {
  Database& db;
  std::string fail;
  std::int64_t row(const std::string& sql, const SqlParams& params) {
    std::string answer;
    if (!db.InsertSQL(sql, params, answer)) {
      fail = answer;
      return -1;
    }
    return std::stoll(answer);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kvxdemo ROOT\n";
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const fs::path root = fs::absolute(argv[1]);
  std::error_code ec;
  for (const char* dir : {"bases", "html/images"}) fs::create_directories(root / dir, ec);

  TQuestionBase base = buildBase();
  const std::string id = std::to_string(base.FInfo.id);
  if (!base.saveToFile((root / "bases" / (id + ".jsc")).string())) {
    std::cerr << "kvxdemo: cannot write the demo base\n";
    return 1;
  }
  if (!drawPicture(root / "html" / "images" / (std::string(kPictureName) + ".jpg"))) {
    std::cerr << "kvxdemo: cannot draw the demo picture\n";
    return 1;
  }

  auto db = CreateSqliteDatabase();
  std::string error;
  if (!db->Connect((root / "bin" / "database.dbs").string(), error)) {
    std::cerr << "kvxdemo: " << error << "\n";
    return 1;
  }
  UpgradeSchema(*db);
  Inserter ins{*db, {}};
  bool ok = db->Transaction([&] {
    const auto group = ins.row("INSERT INTO groups(name, deleted) VALUES(?, 0)", {std::string("7А")});
    if (group < 0) return false;
    if (ins.row("INSERT INTO users(fio, pass, id_group, deleted) VALUES(?, ?, ?, 0)",
                {std::string("Иванов Иван"), PasswordHash(kDemoPassword), group}) < 0)
      return false;
    if (ins.row("INSERT INTO users(fio, pass, id_group, deleted) VALUES(?, NULL, ?, 0)",
                {std::string("Петрова Мария"), group}) < 0)
      return false;
    const auto baseRow = ins.row(
        "INSERT INTO bases(id_file, subject, theme, author, quest_count, version, status) "
        "VALUES(?, ?, ?, ?, ?, ?, 0)",
        {id, base.FInfo.subject, base.FInfo.theme, base.FInfo.author,
         std::int64_t{base.QuestionsCount()}, std::int64_t{base.FInfo.version}});
    if (baseRow < 0) return false;
    const auto test = ins.row(
        "INSERT INTO tests(subject, time_limit, shuffle, show_questions, show_answers, enable, "
        "id_file, version) VALUES(?, 20, 1, 1, 1, 1, 0, 1)",
        {std::string("Демонстрационный тест")});
    if (test < 0) return false;
    if (ins.row("INSERT INTO test_rules(id_test, id_base, quest_count, ball) VALUES(?, ?, 5, 1)",
                {test, baseRow}) < 0)
      return false;
    const char* info = "Вы набрали [БАЛЛ] из [ВСЕГО] ([ПРОЦЕНТ]) за [ВРЕМЯ]. Оценка: [ОЦЕНКА]";
    const struct {
      int from, to;
      const char* mark;
    } marks[] = {{0, 1, "2"}, {2, 2, "3"}, {3, 4, "4"}, {5, 5, "5"}};
    for (const auto& m : marks)
      if (ins.row("INSERT INTO mark_rules(id_test, ball_from, ball_to, info, result) "
                  "VALUES(?, ?, ?, ?, ?)",
                  {test, std::int64_t{m.from}, std::int64_t{m.to}, std::string(info),
                   std::string(m.mark)}) < 0)
        return false;
    return true;
  });
  db->Disconnect();
  if (!ok) {
    std::cerr << "kvxdemo: cannot fill the demo catalogue: " << ins.fail << "\n";
    return 1;
  }
  std::cout << "Demo class \"7А\": pupil \"Иванов Иван\" (password " << kDemoPassword
            << "), pupil \"Петрова Мария\" (no password); test \"Демонстрационный тест\".\n";
  return 0;
}
