// Converter timings: the analysis of a 300-task document, and document
// import through LibreOffice (first use, when the profile seed is made;
// later single documents; a batch in one office run).
//
//   bench_converter [ROUNDS]
//
// Prints one markdown table row per measurement.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "converter/DocumentImport.h"
#include "converter/TaskAnalysis.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

// Builds one HTML string of 300 tasks and times AnalyseDocument on it for ROUNDS rounds. Then it
// times DocumentImporter three ways: one import into a seed folder that does not exist yet, ROUNDS
// single imports that reuse that folder, and one importFiles call over 32 fixture paths. All
// importers share one OfficeSettings whose seedFolder sits inside a temporary directory that lives
// until main returns. Only the measured call runs between starting a timer and reading it;
// building documents and path lists happens outside. Each measurement ends in one call to Row.
const QString kFixtures = QStringLiteral(LUMORA_SOURCE_DIR "/tests/converter/fixtures/");

// 300 tasks, the five kinds in turn, with some formatting.
QString ThreeHundredTasks() {
  QString html;
  for (int n = 1; n <= 300; ++n) {
    html += QStringLiteral("<p>%1. Задание номер <b>%1</b>: вычислите x<sup>2</sup> при x = %1</p>").arg(n);
    // n % 5 cycles through 1, 2, 3, 4, 0, so each of the five task bodies appears 60 times. The
    // default branch (remainder 0) serves tasks 5, 10, …, 300.
    switch (n % 5) {
      case 1: html += "<p>A) 1</p><p>B)* <i>верно</i></p><p>C) 3</p><p>D) 4</p>"; break;
      case 2: html += "<p>A)* 1</p><p>B) 2</p><p>C)* 3</p><p>D) 4</p>"; break;
      case 3: html += "<p>1) раз</p><p>2) два</p><p>3) три</p><p>4) четыре</p>"; break;
      case 4: html += "<p>A) а</p><p>B) б</p><p>C) в</p><p>1) один</p><p>2) два</p><p>3) три</p><p>4) лишний</p>"; break;
      default: html += "<p>RIG_ANS: ответ</p>"; break;
    }
  }
  return html;
}

// Takes the vector by value because it sorts it. Returns the element at size/2, which for an even
// count is the upper of the two middle values: with 4 rounds, index 2 of 0..3. It needs at least
// one value, and every call here gets at least one because rounds is never below 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The note is converted to UTF-8 for printf. The flush makes each row appear before the next,
// possibly long, measurement starts.
void Row(const char* what, double ms, const QString& note = {}) {
  std::printf("| %s | %.0f ms | %s |\n", what, ms, note.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets QGuiApplication start without a display. The empty message handler
  // keeps Qt's log messages out of the output, so only table rows are printed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QGuiApplication app(argc, argv);
  // atoi yields 0 for text that is not a number, so max clamps a bad, zero or negative argument to
  // 1 round. With no argument the run uses 5 rounds.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  const QString html = ThreeHundredTasks();
  std::vector<double> analysis;
  int questions = 0;
  for (int r = 0; r < rounds; ++r) {
    // Each round gets its own picture folder, document and base, so no state from one timing
    // carries into the next.
    QTemporaryDir pictures;
    QTextDocument doc;
    doc.setHtml(html);
    TQuestionBase base;
    QElapsedTimer t;
    t.start();
    AnalyseDocument(doc, pictures.path(), base);
    // nsecsElapsed divided by 1e6 gives fractional milliseconds. The import timings below use
    // elapsed(), which counts whole milliseconds.
    analysis.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    // Only the last round's question count is reported; every round analyses the same HTML.
    questions = base.QuestionsCount();
  }
  Row("analysis, 300 tasks (median)", Median(analysis),
      QStringLiteral("%1 questions, %2 rounds, fastest %3 ms")
          .arg(questions)
          .arg(rounds)
          .arg(*std::min_element(analysis.begin(), analysis.end()), 0, 'f', 0));

  // Every importer below uses this same seed folder. The first import therefore runs with the
  // folder absent, and every later one finds it already in place.
  QTemporaryDir seed;
  OfficeSettings settings;
  settings.seedFolder = seed.path() + "/seed";
  const QString one = kFixtures + "tasks-ru.docx";
  {
    DocumentImporter importer(settings);
    QElapsedTimer t;
    t.start();
    // importFiles returns one entry per path. The note shows the importer's office run count when
    // the document came through, or that entry's error text otherwise.
    auto result = importer.importFiles({one});
    Row("import of one .docx, first use (profile seed made)", static_cast<double>(t.elapsed()),
        result.front().document ? QStringLiteral("%1 office runs").arg(importer.officeRuns()) : result.front().error);
  }
  std::vector<double> warm;
  for (int r = 0; r < rounds; ++r) {
    // A fresh importer each round, so the only thing carried over from earlier imports is the seed
    // folder on disk.
    DocumentImporter importer(settings);
    QElapsedTimer t;
    t.start();
    importer.importFiles({one});
    warm.push_back(static_cast<double>(t.elapsed()));
  }
  Row("import of one .docx, seeded profile (median)", Median(warm),
      QStringLiteral("%1 rounds, fastest %2 ms").arg(rounds).arg(*std::min_element(warm.begin(), warm.end()), 0, 'f', 0));

  // Eight fixture names, each added four times, make the 32 paths that the row label names.
  QStringList batch;
  for (const char* f : {"tasks-ru.docx", "tasks-ru.odt", "tasks-ru.rtf", "tasks-ru.doc", "poi-Numbering.docx",
                        "poi-Lists.doc", "poi-equation.doc", "poi-VariousPictures.docx"})
    for (int k = 0; k < 4; ++k) batch << kFixtures + f;
  {
    DocumentImporter importer(settings);
    QElapsedTimer t;
    t.start();
    auto result = importer.importFiles(batch);
    // Counts the entries whose document pointer is set. The per-document figure divides the whole
    // elapsed time by all 32 paths, failed ones included.
    const auto ok = std::count_if(result.begin(), result.end(), [](const ImportedDocument& d) { return d.document != nullptr; });
    const double ms = static_cast<double>(t.elapsed());
    Row("import of a batch of 32 documents in one office run", ms,
        QStringLiteral("%1 imported, %2 ms per document").arg(ok).arg(ms / batch.size(), 0, 'f', 0));
  }
  return 0;
}
