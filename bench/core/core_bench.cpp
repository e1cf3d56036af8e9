// Costs of the question-base operations the server runs per request:
// loading an installed base, drawing and shuffling a personal test, saving
// it, scoring a sheet and sending the document.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/BaseFiles.h"
#include "core/QuestionBase.h"

namespace fs = std::filesystem;

namespace {

// Registers six Google Benchmark cases over a synthetic 300-question base built by makeBase. Every
// case builds its base, and where needed a 30-question test from makeTest, before its `for (auto _
// : state)` loop, so only the operation under test is timed. Files are written into one folder per
// process under the system temp directory; workFolder creates it on first use, and main removes it
// after all cases have run. A failed save, load or check marks that case skipped with an error,
// while the other cases still run.
constexpr int kBaseQuestions = 300;
constexpr int kTestQuestions = 30;

// Indexed by n % 5, so the kinds rotate in this order through the base and each of them gets 60 of
// the 300 questions.
const char* const kKinds[] = {"_Один", "_Несколько", "_Послед", "_Соотв", "_Текст"};

// About 500 bytes of text per question, so 300 questions hold ~150 KB.
std::unique_ptr<TQuestion> makeQuestion(int n) {
  auto q = std::make_unique<TQuestion>();
  const std::string kind = kKinds[n % 5];
  q->FQuestionType = kind;
  // The identity is a fixed large offset plus n, so the 300 questions of one base all have
  // different identities.
  q->FQuestionID = 4550000000000 + n;
  q->FBall = 1;
  // The doubled backslash puts a literal backslash and n into the text, not a line break. The
  // [img] tag names a picture file that differs for each question number.
  q->FQuestion = "Вопрос " + std::to_string(n) +
                 ". Выберите верный ответ: <b>столица</b> государства в Западной Европе.\\n[img]" +
                 std::to_string(n) + "ABCDEF0123456789ABCDEF01234567.emf[/img]";
  // Text questions get 1 variant, match questions 6 and the rest 4. Variant ids start at 10, so a
  // 4-variant question holds ids 10..13 and a 6-variant one holds ids 10..15.
  const int variants = kind == "_Текст" ? 1 : (kind == "_Соотв" ? 6 : 4);
  for (int v = 0; v < variants; ++v) {
    TVariant var;
    var.id = 10 + v;
    // In match questions the first three variants take index 0 and the last three index 1. This
    // gives two columns that the match key pairs: 10, 11 and 12 with 14, 13 and 15.
    var.index = (kind == "_Соотв" && v >= 3) ? 1 : 0;
    var.value = "Ответ " + std::to_string(v + 1) + " &lt;город&gt;";
    q->FVariants.push_back(var);
  }
  // Each key is a comma-terminated list of variant ids that exist in its own question. For
  // example, the sequence key names all four ids 10..13 in a shuffled order.
  if (kind == "_Один") q->FKey = "11,";
  else if (kind == "_Несколько") q->FKey = "10,12,";
  else if (kind == "_Послед") q->FKey = "12,10,13,11,";
  else if (kind == "_Соотв") q->FKey = "10=14,11=13,12=15,";
  else q->FKey = "10,";
  return q;
}

std::unique_ptr<TQuestionBase> makeBase(int questions) {
  auto base = std::make_unique<TQuestionBase>();
  base->SetInfo("География", "Столицы мира", "секрет", 0);
  base->FInfo.author = "Учитель географии";
  for (int i = 0; i < questions; ++i) base->addQuestion(makeQuestion(i));
  return base;
}

std::unique_ptr<TQuestionBase> makeTest(const TQuestionBase& base) {
  auto test = std::make_unique<TQuestionBase>();
  // Copies kTestQuestions (30) questions from the const base into the empty test, then shuffles
  // only the test.
  base.GetQuestions(*test, kTestQuestions, 2);
  test->Shuffle();
  return test;
}

fs::path workFolder() {
  // A function-local static is initialised once, on the first call. Putting the process id in the
  // folder name keeps parallel benchmark processes apart.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lumora_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_LoadBase300(benchmark::State& state) {
  const auto base = makeBase(kBaseQuestions);
  // The base is saved once outside the loop. Each iteration then times only LoadBase on the same
  // file, and file_bytes adds the file's size to the output.
  const std::string file = (workFolder() / "base.jsc").string();
  if (!base->saveToFile(file)) state.SkipWithError("cannot save the base");
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  for (auto _ : state) {
    std::unique_ptr<TQuestionBase> loaded;
    if (!LoadBase(loaded, file)) state.SkipWithError("cannot load the base");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadBase300)->Unit(benchmark::kMicrosecond);

void BM_LoadBase300Packbase(benchmark::State& state) {
  const auto base = makeBase(kBaseQuestions);
  // The base is saved under its own id and packed once into a .packbase container. The loop times
  // loading the container through the same LoadBase call that reads plain .jsc files.
  const std::string jsc = (workFolder() / (std::to_string(base->FInfo.id) + ".jsc")).string();
  const std::string packbase = (workFolder() / "base.packbase").string();
  if (!base->saveToFile(jsc) || !PackBase(jsc, packbase)) state.SkipWithError("cannot pack the base");
  for (auto _ : state) {
    std::unique_ptr<TQuestionBase> loaded;
    if (!LoadBase(loaded, packbase)) state.SkipWithError("cannot load the container");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadBase300Packbase)->Unit(benchmark::kMicrosecond);

void BM_SaveToFile30(benchmark::State& state) {
  const auto base = makeBase(kBaseQuestions);
  const auto test = makeTest(*base);
  const std::string file = (workFolder() / "test.cld").string();
  // Every iteration rewrites the same file, so the timing covers serialising the 30 questions and
  // writing them out.
  for (auto _ : state)
    if (!test->saveToFile(file)) state.SkipWithError("cannot save the test");
}
BENCHMARK(BM_SaveToFile30)->Unit(benchmark::kMicrosecond);

void BM_GetQuestions30Of300AndShuffle(benchmark::State& state) {
  const auto base = makeBase(kBaseQuestions);
  for (auto _ : state) {
    // A fresh test in each iteration keeps draws from piling up in one object. DoNotOptimize on
    // the question storage keeps the compiler from dropping the draw and the shuffle.
    TQuestionBase test;
    base->GetQuestions(test, kTestQuestions, 2);
    test.Shuffle();
    benchmark::DoNotOptimize(test.FQuestions.data());
  }
}
BENCHMARK(BM_GetQuestions30Of300AndShuffle)->Unit(benchmark::kMicrosecond);

void BM_CalcBalls30(benchmark::State& state) {
  const auto base = makeBase(kBaseQuestions);
  const auto test = makeTest(*base);
  TUserAnswer sheet;
  // Even positions copy the question's own key. Odd positions all send "10,", which matches only
  // where the key itself is "10,". The sheet is built once and scored again in every iteration.
  for (int i = 0; i < test->QuestionsCount(); ++i) {
    TAnswer a;
    a.key = i % 2 == 0 ? test->GetQuestion(i)->FKey : "10,";
    sheet.answers.push_back(a);
  }
  for (auto _ : state) {
    // CalcBalls returns false when the sheet does not fit the test. Reading fullBall after each
    // call keeps the scoring from being optimised away.
    if (!test->CalcBalls(sheet)) state.SkipWithError("sheet and test differ");
    benchmark::DoNotOptimize(sheet.fullBall);
  }
}
BENCHMARK(BM_CalcBalls30)->Unit(benchmark::kMicrosecond);

void BM_ToJson30(benchmark::State& state) {
  const auto base = makeBase(kBaseQuestions);
  const auto test = makeTest(*base);
  for (auto _ : state) {
    // A new string in each iteration, so the time includes building and allocating the whole JSON
    // text of the 30 questions.
    std::string json = test->toJson();
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ToJson30)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs every registered case, or only the ones a --benchmark_filter argument selects. Unknown
  // arguments end the program with status 1 before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(workFolder(), ec);
  return 0;
}
