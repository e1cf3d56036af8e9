// The widgets together as the wizard's text step shows them, drawn for
// real: the markers' colours and the analysis' yellow reach the screen, and
// the pictures are kept in build/artifacts for a look.
#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "converter/TaskAnalysis.h"
#include "converter/widgets/MarkerHighlighter.h"
#include "converter/widgets/QuestionPreview.h"
#include "converter/widgets/ReportPanel.h"
#include "converter/widgets/TaskTextEdit.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

// Glyph edges are blended with the background; their cores keep the colour
// within a small distance.
bool HasColour(const QImage& image, QColor colour) {
  // Scans every pixel and stops at the first one whose summed per-channel distance from the colour
  // is under 60. For example, (200,200,0) against yellow (255,255,0) is 110 away and does not
  // count, while (240,250,10) is 30 away and does.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) + std::abs(p.blue() - colour.blue()) < 60)
        return true;
    }
  return false;
}

QString Artifact(const QString& name) {
  // LUMORA_BINARY_DIR is a compile-time string literal joined to "/artifacts". mkpath creates the
  // folder and any missing parents, and does nothing harmful when the folder already exists, so
  // every test can call it.
  const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/artifacts");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

}  // namespace

TEST(WidgetsScreenshot, EditorWithMarkersAndReport) {
  QWidget window;
  window.resize(900, 420);
  auto* layout = new QHBoxLayout(&window);
  auto* edit = new TaskTextEdit(&window);
  auto* report = new ReportPanel(&window);
  layout->addWidget(edit, 3);
  layout->addWidget(report, 2);
  // Tasks 1, 2, 3 and 5 give the highlighter task numbers, a starred variant "B)*" and a RIG_ANS
  // answer to colour. The colour checks at the end depend on these markers being present.
  edit->setPlainText(QStringLiteral(
      "1. Столица Англии?\nA) Париж\nB)* Лондон\nC) Берлин\n"
      "2. Столица Франции?\nA) Париж\nB) Лондон\n"
      "3. Расставьте по порядку\n1) раз\n2) два\n3) три\n"
      "5. Город на Неве? RIG_ANS: Санкт-Петербург"));
  // Built on the editor's document before the grabs, and kept alive until the end, because its
  // formats are the colours the checks compare against.
  MarkerHighlighter highlighter(edit->document());
  TQuestionBase base;
  QTemporaryDir pictures;
  // Pictures found by the analysis go into a temporary folder that is removed when the test ends.
  const AnalysisResult result = AnalyseDocument(*edit->document(), pictures.path(), base);
  report->setReport(result, *edit->document());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Connected only after the window is exposed. The emit below takes the same route as a choice
  // made in the report and selects the second task's paragraph, so it relies on the analysis
  // finding at least two tasks.
  QObject::connect(report, &ReportPanel::paragraphChosen, edit,
                   [edit](int paragraph) { ReportPanel::selectParagraph(*edit, paragraph); });
  emit report->paragraphChosen(result.listing.tasks[1].paragraph);
  edit->setFocus();
  QCoreApplication::processEvents();

  // RGB32 gives every pixel one fixed layout for saving and for pixelColor.
  const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(shot.save(Artifact(QStringLiteral("widgets-editor.png"))));
  // Only the editor's viewport is grabbed for the checks, so colours drawn by the report panel
  // cannot satisfy them.
  const QImage text = edit->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(HasColour(text, highlighter.markerFormat(MarkerHighlighter::Marker::TaskNumber).foreground().color()));
  EXPECT_TRUE(HasColour(text, highlighter.markerFormat(MarkerHighlighter::Marker::Star).foreground().color()));
  EXPECT_TRUE(HasColour(text, QColor(Qt::yellow)));
}

TEST(WidgetsScreenshot, QuestionPreview) {
  TQuestionBase base;
  auto q = std::make_unique<TQuestion>();
  q->SetQuestion("Чему равно x<sup>2</sup>, если x = 3? <i>Выберите</i> <span>один</span>");
  q->FQuestionType = "_Один";
  for (const char* v : {"6", "<b>9</b>", "12"}) q->AddVariant(TVariant{0, v, 0});
  base.addQuestion(std::move(q));
  QuestionPreview preview;
  preview.resize(500, 320);
  // Index 0 is the only question added to the base above.
  ASSERT_TRUE(preview.showQuestion(base, 0));
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  ASSERT_TRUE(preview.grab().save(Artifact(QStringLiteral("widgets-preview.png"))));
  // The span must reach the reader as literal text. The sup, i and b tags are left out of this
  // check.
  EXPECT_TRUE(preview.toPlainText().contains(QStringLiteral("<span>один</span>")));
}
