// Marker highlighting: the right ranges get the right formats, it follows
// the teacher's typing, and it never touches the text, the document's own
// formats, the undo stack or the modified flag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <memory>
#include <tuple>
#include <vector>

#include "QtPrinters.h"
#include "converter/widgets/MarkerHighlighter.h"

using lumora::converter::MarkerHighlighter;
using Marker = MarkerHighlighter::Marker;

namespace {

// One highlighted range as the tests compare it: block number, start and length inside that block,
// and the marker whose format it carries. The defaulted == lets EXPECT_EQ compare whole vectors of
// them.
struct Mark {
  int block;
  int start;
  int length;
  Marker marker;
  bool operator==(const Mark&) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print a Mark in failure
// messages.
void PrintTo(const Mark& m, std::ostream* os) {
  *os << "{block " << m.block << ", " << m.start << "+" << m.length << ", marker " << static_cast<int>(m.marker)
      << "}";
}

// The highlighted ranges of the document, named by the marker whose
// format they carry.
std::vector<Mark> Marks(const QTextDocument& doc, const MarkerHighlighter& h) {
  std::vector<Mark> marks;
  // Reads each block's layout format ranges rather than the document's character formats, so only
  // formats laid over the text are counted and the document's own formatting is ignored.
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
      // TaskNumber is only a starting value. If two markers share one format, the later marker in
      // the list wins.
      Mark m{b.blockNumber(), r.start, r.length, Marker::TaskNumber};
      bool named = false;
      for (Marker k : {Marker::TaskNumber, Marker::Letter, Marker::Item, Marker::Star, Marker::AnswerLine})
        if (r.format == h.markerFormat(k)) {
          m.marker = k;
          named = true;
        }
      // An unnamed range is still pushed, so a vector comparison also shows where it sits.
      EXPECT_TRUE(named) << "a range with a format of no marker";
      marks.push_back(m);
    }
  return marks;
}

// Typing as the keyboard does it, Cyrillic letters included.
void Type(QWidget* w, const QString& text) {
  // The key code is Key_unknown and the event text carries the character. Any character, Cyrillic
  // included, then goes through the widget's normal key handling and the same change path as real
  // typing.
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &release);
  }
}

// The document's text and formats as HTML, without the block states, which
// are the highlighter's own bookkeeping.
QString Content(const QTextDocument& doc) {
  // Static, so the pattern is compiled once. It removes an optional leading space and a possibly
  // negative number, e.g. " -qt-user-state:-1;" disappears entirely, leaving the rest of the style
  // attribute intact.
  static const QRegularExpression state(QStringLiteral(" ?-qt-user-state:-?\\d+;"));
  return doc.toHtml().remove(state);
}

}  // namespace

TEST(MarkerHighlighter, MarksTheGrammarsMarkers) {
  QTextDocument doc;
  doc.setPlainText(QStringLiteral(
      "1. Столица Англии?\n"          // 0
      "A) Париж\n"                    // 1
      "b) *Лондон\n"                  // 2
      "2 . Столица Казахстана?\n"     // 3
      "Ответ RIG_ANS: Астана\n"       // 4
      " 3. с пробелом — не задание\n"  // 5
      "2024. год — не задание\n"      // 6
      "3. Порядок\n"                  // 7
      "1) раз\n"                      // 8
      "10) десять\n"                  // 9
      "f(a) — не вариант"));          // 10
  // A manual line break inside a paragraph starts a paragraph for the grammar.
  QTextCursor c(&doc);
  c.movePosition(QTextCursor::End);
  // The appended line becomes block 11. "4. Четвёртое" has 12 characters, the separator sits at
  // 12, so the Cyrillic "А)" after it starts at 13 and its star at 15.
  c.insertText(QStringLiteral("\n4. Четвёртое") + QChar(QChar::LineSeparator) + QStringLiteral("А)* кириллица"));
  // Built after all the text is in place, so the expected marks come from the highlighter's first
  // pass over the whole document.
  MarkerHighlighter h(&doc);
  // Blocks 5, 6 and 10 carry no mark. "2 ." is three characters long, and "b) " takes its trailing
  // space before the star. The answer line starts at 6, after "Ответ ", and covers the eight
  // characters of "RIG_ANS:".
  const std::vector<Mark> expected = {
      {0, 0, 2, Marker::TaskNumber}, {1, 0, 2, Marker::Letter},      {2, 0, 3, Marker::Letter},
      {2, 3, 1, Marker::Star},       {3, 0, 3, Marker::TaskNumber},  {4, 6, 8, Marker::AnswerLine},
      {7, 0, 2, Marker::TaskNumber}, {8, 0, 2, Marker::Item},        {9, 0, 3, Marker::Item},
      {11, 0, 2, Marker::TaskNumber}, {11, 13, 2, Marker::Letter},   {11, 15, 1, Marker::Star},
  };
  EXPECT_EQ(Marks(doc, h), expected);
}

TEST(MarkerHighlighter, FollowsTyping) {
  QTextEdit edit;
  edit.setPlainText(QStringLiteral("2. Второй\nA) да"));
  MarkerHighlighter h(edit.document());
  // Task 1 is missing, so "2." is not a task yet.
  EXPECT_EQ(Marks(*edit.document(), h), (std::vector<Mark>{{1, 0, 2, Marker::Letter}}));
  edit.moveCursor(QTextCursor::Start);
  // Typed at the start of block 0. Return then pushes "2. Второй" to block 1, and the expected
  // marks show the later block re-marked as a task, not only the edited one.
  Type(&edit, QStringLiteral("1. Первый"));
  QTest::keyClick(&edit, Qt::Key_Return);
  EXPECT_EQ(Marks(*edit.document(), h),
            (std::vector<Mark>{{0, 0, 2, Marker::TaskNumber}, {1, 0, 2, Marker::TaskNumber}, {2, 0, 2, Marker::Letter}}));
  edit.moveCursor(QTextCursor::End);
  // Home and two Rights put the cursor right after "A)", so the star lands before the space. The
  // text check below confirms this before the marks are compared.
  QTest::keyClick(&edit, Qt::Key_Home);
  QTest::keyClick(&edit, Qt::Key_Right);
  QTest::keyClick(&edit, Qt::Key_Right);
  Type(&edit, QStringLiteral("*"));
  EXPECT_EQ(edit.document()->findBlockByNumber(2).text(), QStringLiteral("A)* да"));
  EXPECT_EQ(Marks(*edit.document(), h), (std::vector<Mark>{{0, 0, 2, Marker::TaskNumber},
                                                          {1, 0, 2, Marker::TaskNumber},
                                                          {2, 0, 2, Marker::Letter},
                                                          {2, 2, 1, Marker::Star}}));
}

TEST(MarkerHighlighter, LeavesTextFormatsAndUndoStackAlone) {
  const QString text = QStringLiteral("1. Вопрос\nA)* да\nB) нет\n2. Второй RIG_ANS: ответ");
  // The same typing with and without the highlighter.
  auto typed = [&](bool highlighted) {
    auto edit = std::make_unique<QTextEdit>();
    edit->setPlainText(text);
    edit->document()->setModified(false);
    // Selecting from the document start to the start of block 1 and merging a yellow background
    // gives the document a format of its own, which must survive the highlighter.
    QTextCursor yellow(edit->document());
    yellow.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    QTextCharFormat background;
    background.setBackground(Qt::yellow);
    yellow.mergeCharFormat(background);
    // The merge set the modified flag, so it is cleared again before the snapshot is taken.
    edit->document()->setModified(false);
    const QString html = Content(*edit->document());
    const int undo = edit->document()->availableUndoSteps();
    QSignalSpy changed(edit->document(), &QTextDocument::contentsChanged);
    std::unique_ptr<MarkerHighlighter> h;
    if (highlighted) {
      h = std::make_unique<MarkerHighlighter>(edit->document());
      // Lets any deferred highlighting run before the checks. refresh and the format change below
      // are two more rehighlighting paths that must not touch the document.
      QCoreApplication::processEvents();
      h->refresh();
      h->setMarkerFormat(Marker::Star, h->markerFormat(Marker::TaskNumber));
      EXPECT_FALSE(edit->document()->findBlockByNumber(1).layout()->formats().isEmpty());
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(Content(*edit->document()), html);
    EXPECT_EQ(edit->document()->availableUndoSteps(), undo);
    EXPECT_FALSE(edit->document()->isModified());
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit.get(), Qt::Key_Return);
    Type(edit.get(), QStringLiteral("3. Третий"));
    // The highlighter and the editor are returned together, so both stay alive for the undo and
    // content checks after the lambda.
    return std::make_tuple(edit->document()->availableUndoSteps(), Content(*edit->document()), std::move(h),
                           std::move(edit));
  };
  auto [plainUndo, plainHtml, none, plain] = typed(false);
  auto [markedUndo, markedHtml, h, marked] = typed(true);
  EXPECT_EQ(markedUndo, plainUndo);
  EXPECT_EQ(markedHtml, plainHtml);
  // Block 4 is the typed "3. Третий", so the highlighter did mark it during typing.
  EXPECT_FALSE(marked->document()->findBlockByNumber(4).layout()->formats().isEmpty());
  // The undo counts matched, so one undo on each editor reverts the same step.
  marked->undo();
  plain->undo();
  EXPECT_EQ(marked->toPlainText(), plain->toPlainText());
  EXPECT_EQ(Content(*marked->document()), Content(*plain->document()));
}
