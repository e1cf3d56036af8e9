// Lays out a demo installation: a question base holding every kind of
// question and a picture, a class with two pupils (one with a password) and a
// test with mark rules. Used by the README's demo command and by tests.
//
//   kvxdemo ROOT
//
// ROOT is a laid-out installation (bin/kvxServer, bin/empty.dbs or
// bin/database.dbs, html/, templates/). kvxdemo starts ROOT's own server on a
// free loopback port and fills it the way the administrator program does:
// it uploads and installs the base as a .packbase, so the server writes
// bases/<id>.jsc and converts the picture into html/images/, and it adds the
// catalogue rows through the administration commands. Then it stops the
// server again and prints the demo password. Any failure: one line on
// stderr, exit status 1.
#include <unistd.h>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/Question.h"
#include "core/QuestionBase.h"
#include "records/CatalogueRecords.h"
#include "protocol/AdminClient.h"
#include "tools/demo/LocalServer.h"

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

// A JPEG under the bare picture name: the server converts any bitmap found
// under a picture's name, whatever its extension says.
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

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A work folder that goes with this object unless kept for a look after a
// failure.
struct WorkFolder {
  fs::path path;
  bool keep = false;
  WorkFolder() {
    path = fs::temp_directory_path() / ("kvxdemo-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
    if (ec) throw std::runtime_error("cannot create " + path.string());
  }
  ~WorkFolder() {
    std::error_code ec;
    if (!keep) fs::remove_all(path, ec);
  }
};

// The base as the converter program hands it over: <id>.jsc with its
// pictures in <id>/, packed into <id>.packbase.
std::string packBase(const TQuestionBase& base, const fs::path& dir) {
  const std::string id = std::to_string(base.FInfo.id);
  const fs::path jsc = dir / (id + ".jsc");
  const fs::path pack = dir / (id + ".packbase");
  std::error_code ec;
  fs::create_directories(dir / id, ec);
  if (!base.saveToFile(jsc.string())) throw std::runtime_error("cannot write the demo base");
  if (!drawPicture(dir / id / kPictureName)) throw std::runtime_error("cannot draw the demo picture");
  if (!PackBase(jsc.string(), pack.string())) throw std::runtime_error("cannot pack the demo base");
  return readFile(pack);
}

// A member of a listed row: the server writes every value as text.
std::string rowText(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

using lumora::protocol::ActionReply;
using lumora::protocol::AdminClient;

// The status of one inserted change object: "OK", or "OK <id>" for the
// tables that hand back the new row's id.
std::string insert(const AdminClient& admin, const std::string& table, const nlohmann::json& change) {
  const ActionReply r = admin.action(table, "insert", -1, nlohmann::json::array({change}).dump());
  if (!r.ok()) throw std::runtime_error("action.cmd " + table + " insert: " + r.error);
  if (!r.changed()) throw std::runtime_error("action.cmd " + table + " insert answered " + r.record.data);
  return r.record.data;
}

// insert, for a table that answers with the new id; returns that id.
std::int64_t insertWithId(const AdminClient& admin, const std::string& table, const nlohmann::json& change) {
  const std::string status = insert(admin, table, change);
  std::int64_t id = 0;
  if (!lumora::protocol::newRowId(status, id))
    throw std::runtime_error("action.cmd " + table + " insert gave no new id: " + status);
  return id;
}

// The rows of a list.
nlohmann::json select(const AdminClient& admin, const std::string& table) {
  const ActionReply r = admin.action(table, "select");
  if (!r.ok()) throw std::runtime_error("action.cmd " + table + " select: " + r.error);
  nlohmann::json rows = nlohmann::json::parse(r.payload, nullptr, false);
  if (!rows.is_array()) throw std::runtime_error("action.cmd " + table + " select answered " + r.payload.substr(0, 120));
  return rows;
}

void installBase(const AdminClient& admin, const std::string& name, const std::string& bytes) {
  lumora::protocol::Outcome done = admin.uploadFile(name, bytes);
  if (done.ok()) done = admin.installBase(name);
  if (!done.ok()) throw std::runtime_error(done.error);
}

// The bases row of the installed base, from the server's own list.
std::string baseRow(const AdminClient& admin, const std::string& idFile) {
  for (const auto& row : select(admin, "bases"))
    if (row.is_object() && rowText(row, "id_file") == idFile) return rowText(row, "id");
  throw std::runtime_error("the installed base " + idFile + " is not in the bases list");
}

// The newest class of that name: a second run adds another.
std::string groupRow(const AdminClient& admin, const std::string& name) {
  std::string found;
  long long newest = -1;
  for (const auto& row : select(admin, "groups")) {
    if (!row.is_object() || rowText(row, "name") != name) continue;
    const std::string id = rowText(row, "id");
    const long long value = std::atoll(id.c_str());
    if (value > newest) newest = value, found = id;
  }
  if (found.empty()) throw std::runtime_error("the new class is not in the classes list");
  return found;
}

void installDemo(const fs::path& root, const fs::path& work) {
  const fs::path server = root / "bin" / "kvxServer";
  if (::access(server.c_str(), X_OK) != 0) throw std::runtime_error("no server program at " + server.string());
  std::error_code ec;
  for (const char* dir : {"bases", "html/images", "temporary"}) fs::create_directories(root / dir, ec);

  TQuestionBase base = buildBase();
  const std::string id = std::to_string(base.FInfo.id);
  const std::string packed = packBase(base, work);
  // The picture check below must see this run's conversion, not an old one.
  const fs::path picture = root / "html" / "images" / (std::string(kPictureName) + ".jpg");
  fs::remove(picture, ec);

  demo::LocalServer process(server.string(), root.string(), (work / "server.log").string());
  process.start();
  const AdminClient admin({"127.0.0.1", static_cast<std::uint16_t>(process.port()), "/"});
  installBase(admin, id + ".packbase", packed);

  const std::string className = "7А";
  lumora::TGroup group;
  group.name = className;
  insert(admin, "groups", group.AsJson());
  const std::string classId = groupRow(admin, className);

  lumora::TPupil ivanov;
  ivanov.fio = "Иванов Иван";
  ivanov.id_group = std::stoi(classId);
  ivanov.pass = kDemoPassword;
  ivanov.passChanged = true;  // sends the digest of the typed password
  insert(admin, "users", ivanov.AsJson());
  lumora::TPupil petrova;
  petrova.fio = "Петрова Мария";
  petrova.id_group = ivanov.id_group;
  insert(admin, "users", petrova.AsJson());

  lumora::TTest test;
  test.subject = "Демонстрационный тест";
  test.time_limit = 20;
  test.shuffle = 1;
  test.show_questions = 1;
  test.show_answers = 1;
  test.version = 1;
  nlohmann::json testChange = test.AsJson();
  testChange["enable"] = 1;
  const std::int64_t testId = insertWithId(admin, "tests", testChange);

  lumora::TRule rule;
  rule.id_test = static_cast<std::int32_t>(testId);
  rule.id_base = std::stoi(baseRow(admin, id));
  rule.quest_count = base.QuestionsCount();
  rule.ball = 1;
  nlohmann::json ruleChange = rule.AsJson();
  ruleChange.erase("id_file");  // the row names its base by id_base only
  insertWithId(admin, "test_rules", ruleChange);

  const char* info = "Вы набрали [БАЛЛ] из [ВСЕГО] ([ПРОЦЕНТ]) за [ВРЕМЯ]. Оценка: [ОЦЕНКА]";
  const struct {
    int from, to;
    const char* mark;
  } marks[] = {{0, 1, "2"}, {2, 2, "3"}, {3, 4, "4"}, {5, 5, "5"}};
  for (const auto& m : marks) {
    lumora::TMarkRule mark;
    mark.id_test = static_cast<std::int32_t>(testId);
    mark.ball_from = m.from;
    mark.ball_to = m.to;
    mark.info = info;
    mark.result = m.mark;
    insertWithId(admin, "mark_rules", mark.AsJson());
  }
  process.stop();

  if (!fs::is_regular_file(root / "bases" / (id + ".jsc"), ec))
    throw std::runtime_error("the server did not write bases/" + id + ".jsc");
  if (!fs::is_regular_file(picture, ec))
    throw std::runtime_error("the server did not convert the picture into " + picture.string() + " (log: " +
                             (work / "server.log").string() + ")");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kvxdemo ROOT\n";
    return 1;
  }
  // The server started from here inherits the setting too: its picture
  // conversion needs Qt without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt is only the picture's painter here; its notes about the desktop
  // session (no XDG_RUNTIME_DIR and such) would spoil the one-line report.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << "kvxdemo: Qt: " << text.toStdString() << "\n";
  });
  QGuiApplication app(argc, argv);
  try {
    WorkFolder work;
    try {
      installDemo(fs::absolute(argv[1]), work.path);
    } catch (...) {
      work.keep = true;  // the server log stays for a look
      throw;
    }
  } catch (const std::exception& e) {
    std::cerr << "kvxdemo: " << e.what() << "\n";
    return 1;
  }
  std::cout << "Demo class \"7А\": pupil \"Иванов Иван\" (password " << kDemoPassword
            << "), pupil \"Петрова Мария\" (no password); test \"Демонстрационный тест\".\n";
  return 0;
}
