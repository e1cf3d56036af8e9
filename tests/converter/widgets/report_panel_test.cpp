// The report panel over a real analysis: it lists the task left out and the
// remark on another with their paragraphs in the analysed text, a click
// names the paragraph, and selecting it selects exactly that paragraph.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <vector>

#include "QtPrinters.h"
#include "converter/TaskAnalysis.h"
#include "converter/widgets/ReportPanel.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

// Task 2 has no right answer marked, task 3 is missing. The manual line
// break in task 1 becomes a paragraph of its own, so the report must count
// paragraphs in the analysed text, not in the typed one.
const QString kTasks = QStringLiteral("1. Столица\u2028Англии?\nA) Париж\nB)* Лондон\n"
                                      "2. Столица Франции?\nA) Париж\nB) Лондон\n"
                                      "4. Город на Неве? RIG_ANS: Санкт-Петербург");

struct Analysed {
  QTextEdit edit;
  TQuestionBase base;
  AnalysisResult result;
  QTemporaryDir pictures;

  Analysed() {
    edit.setPlainText(kTasks);
    result = AnalyseDocument(*edit.document(), pictures.path(), base);
  }
};

}  // namespace

TEST(ReportPanel, ListsTheTaskLeftOutAndTheRemarkWithTheirParagraphs) {
  Analysed a;
  ASSERT_EQ(a.base.QuestionsCount(), 2);
  ReportPanel panel;
  panel.setReport(a.result, *a.edit.document());
  const std::vector<ReportEntry>& e = panel.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].task, 2);
  EXPECT_EQ(e[0].paragraph, 5);
  EXPECT_TRUE(e[0].leftOut);
  EXPECT_TRUE(e[0].reason.contains(QStringLiteral("не отмечен верный вариант"))) << e[0].reason.toStdString();
  EXPECT_EQ(e[0].text, QStringLiteral("2. Столица Франции?"));
  // Tasks go by their place in the text; the gap keeps the written number.
  EXPECT_EQ(e[1].task, 3);
  EXPECT_EQ(e[1].written, 4);
  EXPECT_EQ(e[1].paragraph, 8);
  EXPECT_FALSE(e[1].leftOut);
  EXPECT_EQ(e[1].text, QStringLiteral("4. Город на Неве? RIG_ANS: Санкт-Петербург"));

  ASSERT_EQ(panel.list()->count(), 2);
  EXPECT_TRUE(panel.list()->item(0)->text().startsWith(QStringLiteral("Задание 2: ")));
  EXPECT_TRUE(panel.list()->item(0)->text().contains(QStringLiteral("«2. Столица Франции?»")));
  EXPECT_TRUE(panel.list()->item(1)->text().startsWith(QStringLiteral("Задание 3 (в документе 4.): ")));
  EXPECT_EQ(panel.summary(), QStringLiteral("Нераспознанных заданий: 1. Замечаний: 1."));

  panel.clear();
  EXPECT_EQ(panel.list()->count(), 0);
}

TEST(ReportPanel, ClickNamesTheParagraphAndSelectingSelectsIt) {
  Analysed a;
  ReportPanel panel;
  panel.resize(400, 300);
  panel.setReport(a.result, *a.edit.document());
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QSignalSpy chosen(&panel, &ReportPanel::paragraphChosen);
  for (int row : {1, 0}) {
    QListWidgetItem* item = panel.list()->item(row);
    QTest::mouseClick(panel.list()->viewport(), Qt::LeftButton, {}, panel.list()->visualItemRect(item).center());
  }
  ASSERT_EQ(chosen.count(), 2);
  EXPECT_EQ(chosen[0][0].toInt(), 8);
  EXPECT_EQ(chosen[1][0].toInt(), 5);

  struct Selection {
    int paragraph;
    QString text;
  };
  for (const Selection& s : std::vector<Selection>{{5, QStringLiteral("2. Столица Франции?")},
                                                   {3, QStringLiteral("A) Париж")},
                                                   {8, QStringLiteral("4. Город на Неве? RIG_ANS: Санкт-Петербург")}}) {
    SCOPED_TRACE(s.paragraph);
    ASSERT_TRUE(ReportPanel::selectParagraph(a.edit, s.paragraph));
    EXPECT_EQ(a.edit.textCursor().selectedText(), s.text);
    EXPECT_EQ(a.edit.textCursor().selectionStart(), a.edit.document()->findBlockByNumber(s.paragraph - 1).position());
  }
  // Past the end: nothing changes.
  const QTextCursor before = a.edit.textCursor();
  EXPECT_FALSE(ReportPanel::selectParagraph(a.edit, 99));
  EXPECT_EQ(a.edit.textCursor(), before);
}

TEST(ReportPanel, SummaryWithoutRemarksAndWithoutTasks) {
  struct Case {
    QString text;
    QString summary;
  };
  for (const Case& c : std::vector<Case>{{QStringLiteral("1. Вопрос?\nA)* да\nB) нет"), QStringLiteral("Все задания распознаны.")},
                                         {QStringLiteral("Вопрос без номера"), QStringLiteral("Задания не найдены.")}}) {
    SCOPED_TRACE(c.text.toStdString());
    QTextEdit edit(c.text);
    edit.setPlainText(c.text);
    TQuestionBase base;
    QTemporaryDir pictures;
    const AnalysisResult result = AnalyseDocument(*edit.document(), pictures.path(), base);
    ReportPanel panel;
    panel.setReport(result, *edit.document());
    EXPECT_EQ(panel.list()->count(), 0);
    EXPECT_EQ(panel.summary(), c.summary);
  }
}
