// The built kvxConverter as a school's IT person runs it: a document of
// every task kind converted into a .packbase that kvxbase reads and a real
// kvxServer installs and hands to a pupil; and the command line's exit
// codes, password handling and report on small text documents.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/QuestionBase.h"
#include "records/CatalogueRecords.h"
#include "protocol/AdminClient.h"
#include "tests/converter/ServeToPupil.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct RunResult {
  int code = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir = fs::temp_directory_path() / ("lumora_cli_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs a program with arguments, stdin from the given text.
  RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
    WriteFile(dir / "stdin", input);
    std::string cmd = Quote(program);
    for (const auto& a : args) cmd += " " + Quote(a);
    const fs::path err = dir / "stderr";
    // The office profile seed stays inside the test's folder.
    cmd = "XDG_CACHE_HOME=" + Quote((dir / "cache").string()) + " " + cmd + " <" + Quote((dir / "stdin").string()) +
          " 2>" + Quote(err.string());
    RunResult r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadFile(err);
    return r;
  }
  RunResult converter(const std::vector<std::string>& args, const std::string& input = {}) {
    return run(KVXCONVERTER, args, input);
  }

  fs::path dir;
};

const std::string kTwoTasks = "1. Хороший\nA)* да\nB) нет\n2. Без отметки\nA) x\nB) y\n";

TEST_F(CommandLine, ExitCodesPasswordAndReport) {
  WriteFile(dir / "two.txt", kTwoTasks);
  WriteFile(dir / "good.txt", "1. Столица?\nRIG_ANS: Москва\n");
  const std::string out = (dir / "out").string();
  const std::vector<std::string> base = {"--out", out, "--subject", "Предмет", "--theme", "Тема"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), base.begin(), base.end());
    return args;
  };

  // An unrecognised task: left out, reported with its paragraph and reason.
  RunResult r = converter(with({"--convert", (dir / "two.txt").string()}), "пароль из stdin\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("задание 2 «Без отметки»: не отмечен верный вариант"), std::string::npos) << r.out;
  std::unique_ptr<TQuestionBase> loaded;
  ASSERT_TRUE(LoadBase(loaded, out + "/two.packbase"));
  EXPECT_EQ(loaded->QuestionsCount(), 1);
  EXPECT_EQ(loaded->FInfo.password, PasswordHash("пароль из stdin"));

  // The same with --strict: exit 2 and nothing written for that document.
  fs::remove_all(out);
  r = converter(with({"--convert", "--strict", (dir / "two.txt").string(), (dir / "good.txt").string(),
                      "--password-file", (dir / "pw").string(), "--report", (dir / "report.txt").string()}));
  EXPECT_EQ(r.code, 1) << "a missing password file is an input error";
  WriteFile(dir / "pw", "из файла\r\nвторая строка\n");
  r = converter(with({"--convert", "--strict", (dir / "two.txt").string(), (dir / "good.txt").string(),
                      "--password-file", (dir / "pw").string(), "--report", (dir / "report.txt").string()}));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(out + "/two.packbase"));
  ASSERT_TRUE(LoadBase(loaded, out + "/good.packbase"));
  EXPECT_EQ(loaded->FInfo.password, PasswordHash("из файла"));
  const std::string report = ReadFile(dir / "report.txt");
  EXPECT_NE(report.find("Нераспознанных заданий: 1"), std::string::npos) << report;
  EXPECT_NE(report.find("База заданий не записана"), std::string::npos) << report;

  // A missing input is an input error; the other documents are still done.
  fs::remove_all(out);
  r = converter(with({"--convert", (dir / "good.txt").string(), (dir / "none.docx").string()}), "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("none.docx не найден"), std::string::npos) << r.out;

  // The password is never taken from the command line.
  fs::remove_all(out);
  r = converter(with({"--convert", (dir / "good.txt").string(), "--password", "secret"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));

  // --analyse prints the summary and writes nothing.
  r = converter({"--analyse", (dir / "two.txt").string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Количество заданий: 1\n  1 - один верный"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out));

  // Both modes at once: refused, nothing written.
  r = converter({"--convert", "--analyse", (dir / "two.txt").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("укажите один режим: --convert или --analyse"), std::string::npos) << r.err;
  r = converter({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("kvxConverter ", 0), 0u);
}

// A document of all five kinds, through the converter, kvxbase and a real
// server, to the personal test a pupil receives.
TEST_F(CommandLine, ConvertedBaseIsInstalledAndServedToAPupil) {
  const std::string out = (dir / "out").string();
  WriteFile(dir / "pw", "учитель\n");
  RunResult r = converter({"--convert", LUMORA_SOURCE_DIR "/tests/converter/fixtures/tasks-ru.docx", "--out", out,
                     "--subject", "География", "--theme", "Столицы", "--author", "Иванова А. П.", "--password-file",
                     (dir / "pw").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char* kind : {"один верный", "несколько верных", "последовательность", "соответствие",
                           "текстовый фрагмент"})
    EXPECT_NE(r.out.find(std::string("1 - ") + kind), std::string::npos) << kind << "\n" << r.out;
  const fs::path packbase = fs::path(out) / "tasks-ru.packbase";

  const RunResult shown = run(KVXBASE, {"show", packbase.string()});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("subject: География\ntheme: Столицы\nauthor: Иванова А. П.\npassword: " +
                           PasswordHash("учитель")),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("questions: 5\n"), std::string::npos);
  // The right answer was the only bold variant: the bold is gone.
  EXPECT_NE(shown.out.find("B)* Лондон"), std::string::npos) << shown.out;

  std::unique_ptr<TQuestionBase> base;
  ASSERT_TRUE(LoadBase(base, packbase.string()));
  const std::string id = std::to_string(base->FInfo.id);
  const std::string picture = base->GetImageList();
  ASSERT_EQ(picture.size(), 36u);

  nlohmann::json personal;
  ASSERT_NO_THROW(personal = lumora::test::ServeToPupil(dir, packbase, *base));
  // The installation keeps the base and its picture.
  const fs::path root = dir / "root";
  EXPECT_TRUE(fs::is_regular_file(root / "bases" / (id + ".jsc")));
  EXPECT_TRUE(fs::is_regular_file(root / "html" / "images" / (picture + ".jpg")));
  ASSERT_EQ(personal.at("FQuestions").size(), 5u);
  std::set<std::string> kinds, texts;
  for (const auto& q : personal.at("FQuestions")) {
    kinds.insert(q.at("FQuestionType").get<std::string>());
    texts.insert(q.at("FQuestion").get<std::string>());
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"_Один", "_Несколько", "_Послед", "_Соотв", "_Текст"}));
  EXPECT_TRUE(texts.count("Столица Англии?"));
  bool pictureShown = false;
  for (const auto& t : texts) pictureShown = pictureShown || t.find("/images/" + picture + ".jpg") != std::string::npos;
  EXPECT_TRUE(pictureShown);
}

}  // namespace

// The commonest habit: the right answer in bold (underline, colour, italics)
// instead of "*". With --mark-bold the formatting is the mark; either way no
// variant the pupil receives carries it.
TEST_F(CommandLine, RightAnswerInBoldIsTheMarkAndNeverReachesThePupil) {
  const std::string out = (dir / "out").string();
  const std::string document = LUMORA_SOURCE_DIR "/tests/converter/fixtures/habits/bold-answer.docx";
  const std::vector<std::string> common = {"--out", out, "--subject", "Химия", "--theme", "Металлы"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };
  RunResult r = converter(with({"--convert", document}), "пароль\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Нераспознанных заданий: 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("задание 1 «Какой элемент является щелочным металлом?»: не отмечен верный вариант"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("вариант Б) выделен жирным шрифтом"), std::string::npos) << r.out;

  // The base from before stays unless --overwrite.
  r = converter(with({"--convert", "--mark-bold", document}), "пароль\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("--overwrite"), std::string::npos) << r.out;
  std::unique_ptr<TQuestionBase> base;
  ASSERT_TRUE(LoadBase(base, out + "/bold-answer.packbase"));
  EXPECT_EQ(base->QuestionsCount(), 1);

  r = converter(with({"--convert", "--mark-bold", "--overwrite", document}), "пароль\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Нераспознанных"), std::string::npos) << r.out;
  ASSERT_TRUE(LoadBase(base, out + "/bold-answer.packbase"));
  ASSERT_EQ(base->QuestionsCount(), 5);

  nlohmann::json personal;
  ASSERT_NO_THROW(personal = lumora::test::ServeToPupil(dir, out + "/bold-answer.packbase", *base));
  ASSERT_EQ(personal.at("FQuestions").size(), 5u);
  int variants = 0;
  for (const auto& q : personal.at("FQuestions"))
    for (const auto& v : q.at("FVariants")) {
      const std::string value = v.at("value").get<std::string>();
      ++variants;
      for (const char* tag : {"<b>", "<u>", "<i>", "color"}) EXPECT_EQ(value.find(tag), std::string::npos) << value;
    }
  EXPECT_EQ(variants, 16);
}

// No password: a warning, and a refusal with --strict; --strict removes
// nothing it did not write.
TEST_F(CommandLine, MissingPasswordWarnsAndStrictRefuses) {
  WriteFile(dir / "good.txt", "1. Столица?\nRIG_ANS: Москва\n");
  WriteFile(dir / "two.txt", kTwoTasks);
  const std::string out = (dir / "out").string();
  const std::vector<std::string> common = {"--out", out, "--subject", "Предмет", "--theme", "Тема"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };
  RunResult r = converter(with({"--convert", (dir / "good.txt").string()}), "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("внимание: пароль базы не задан"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out + "/good.packbase"));

  r = converter(with({"--convert", "--strict", "--overwrite", (dir / "good.txt").string()}), "");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("при --strict"), std::string::npos) << r.err;

  // A base the wizard wrote for the document that now fails stays.
  WriteFile(fs::path(out) / "two.packbase", "правки из мастера");
  r = converter(with({"--convert", "--strict", "--overwrite", (dir / "two.txt").string()}), "пароль\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(ReadFile(fs::path(out) / "two.packbase"), "правки из мастера");
}
