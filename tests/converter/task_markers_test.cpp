// Markers of single paragraphs as an editor shows them while the teacher
// types: they must agree with what the analysis reads from the whole text.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <vector>

#include "converter/TaskGrammar.h"

using namespace lumora::converter;

namespace {

// Expected fields of one ParagraphMarker. length runs through the star and any blank before it:
// "B)* Лондон" has length 3, and "c) *да" has length 4. star is the index of "*", or -1. number is
// the task number, the item number, or the 0-based letter position (A→0, Б→1, c→2).
struct MarkerCase {
  const char* paragraph;
  MarkerKind kind;
  int length;
  int number;
  int star;
};

}  // namespace

TEST(ParagraphMarker, ReadsMarkersAsTyped) {
  const std::vector<MarkerCase> cases = {
      {"1. Вопрос", MarkerKind::TaskNumber, 2, 1, -1},
      {"12.Вопрос", MarkerKind::TaskNumber, 3, 12, -1},
      {"3 . Вопрос", MarkerKind::TaskNumber, 3, 3, -1},
      {"2.5 см — число, не задание", MarkerKind::None, 0, 0, -1},
      {" 2. Вопрос", MarkerKind::None, 0, 0, -1},
      {"A) Париж", MarkerKind::Letter, 2, 0, -1},
      {"B)* Лондон", MarkerKind::Letter, 3, 1, 2},
      {"c) *да", MarkerKind::Letter, 4, 2, 3},
      {"А) кириллица", MarkerKind::Letter, 2, 0, -1},
      {"Б)* второй", MarkerKind::Letter, 3, 1, 2},
      {"Я) не вариант", MarkerKind::None, 0, 0, -1},
      {"1) раз", MarkerKind::Item, 2, 1, -1},
      {"10) десять", MarkerKind::Item, 3, 10, -1},
      {"2)  * отметка у элемента", MarkerKind::Item, 5, 2, -1},
      {"f(a) функция", MarkerKind::None, 0, 0, -1},
      {"RIG_ANS: Астана", MarkerKind::None, 0, 0, -1},
      {"1. Вопрос\u2028B)* только первая строка", MarkerKind::TaskNumber, 2, 1, -1},
      {"Вопрос\u2028B)* вторая строка", MarkerKind::None, 0, 0, -1},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.paragraph);
    const ParagraphMarker m = ReadParagraphMarker(QString::fromUtf8(c.paragraph));
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.length, c.length);
    EXPECT_EQ(m.number, c.number);
    EXPECT_EQ(m.star, c.star);
  }
}

// Every piece the analysis finds starts with the marker read from its
// paragraph alone, and no other paragraph has one.
TEST(ParagraphMarker, AgreesWithTheListing) {
  // Paragraphs are separated by U+2029, as in QTextDocument raw text, so splitting the typed text
  // gives the editor's paragraphs.
  const QString typed = QStringLiteral(
      "1. Столица Англии?\u2029A) Париж\u2029b) *Лондон\u2029"
      "2 . По порядку\u20291) раз\u20292) два\u2029Текст без маркера\u2029"
      "3. Соответствие\u2029А) кошка\u2029B) собака\u20291) мяу\u20292) гав\u20293) муу\u2029"
      "4. Столица Казахстана? RIG_ANS: Астана");
  // The listing is parsed from the normalised text, while markers are read from the typed
  // paragraphs. The test checks that both sides agree on the same paragraph numbers.
  const QString raw = ApplyEdits(typed, NormalizeTaskText(typed));
  const TaskListing listing = ParseTasks(raw);
  ASSERT_EQ(listing.tasks.size(), 4u);
  const QStringList paragraphs = typed.split(QChar::ParagraphSeparator);
  // Indexed by 1-based paragraph number, so slot 0 is unused. Paragraphs holding no task, letter
  // or item keep the default-constructed marker.
  std::vector<ParagraphMarker> expected(paragraphs.size() + 1);
  for (const ParsedTask& t : listing.tasks) {
    expected[t.paragraph] = {MarkerKind::TaskNumber, 0, t.number, -1};
    for (std::size_t k = 0; k < t.letters.size(); ++k)
      expected[t.letters[k].paragraph] = {MarkerKind::Letter, 0, static_cast<int>(k), t.letters[k].marked ? 1 : -1};
    for (std::size_t k = 0; k < t.items.size(); ++k)
      expected[t.items[k].paragraph] = {MarkerKind::Item, 0, static_cast<int>(k) + 1, -1};
  }
  for (int p = 1; p <= paragraphs.size(); ++p) {
    SCOPED_TRACE(paragraphs[p - 1].toStdString());
    const ParagraphMarker m = ReadParagraphMarker(paragraphs[p - 1]);
    EXPECT_EQ(m.kind, expected[p].kind);
    EXPECT_EQ(m.number, expected[p].number);
    EXPECT_EQ(m.star >= 0, expected[p].star >= 0);
    if (m.star >= 0) {
      // star indexes into the paragraph itself, so it must point at the "*" character.
      EXPECT_EQ(paragraphs[p - 1][m.star], QLatin1Char('*'));
    }
  }
  EXPECT_EQ(AnswerLineAt(paragraphs.back()), paragraphs.back().indexOf(QLatin1String("RIG_ANS:")));
  // The search ignores case: "rig_ans:" starts at index 7. Without the colon, the result is -1.
  EXPECT_EQ(AnswerLineAt(QStringLiteral("ответ: rig_ans: да")), 7);
  EXPECT_EQ(AnswerLineAt(QStringLiteral("RIG_ANS без двоеточия")), -1);
}

TEST(ParagraphMarker, TaskNumbersFollowTheListingsSequence) {
  struct Step {
    int previous;
    int number;
    bool starts;
  };
  // For example, 2 then 4 starts a task although a number is skipped, and so does 2 then 23, but 2
  // then 24 does not. 5 then 1 starts a task, but 5 then 3 does not.
  const std::vector<Step> steps = {{0, 1, true},  {0, 2, false},  {1, 2, true},   {2, 4, true},
                                   {2, 23, true}, {2, 24, false}, {3, 3, true},   {5, 1, true},
                                   {5, 3, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.previous << " then " << s.number);
    EXPECT_EQ(StartsNextTask(s.previous, s.number), s.starts);
    // The listing over "previous tasks, then number." agrees.
    QString text;
    // Tasks 1 to previous, each with an answer line, so all of them are recognised.
    for (int n = 1; n <= s.previous; ++n) text += QStringLiteral("%1. В\u2029RIG_ANS: о\u2029").arg(n);
    text += QStringLiteral("%1. Последний\u2029RIG_ANS: о").arg(s.number);
    const TaskListing listing = ParseTasks(text);
    // The last number is taken only when it is listed as one more task with that written number.
    const bool taken = !listing.tasks.empty() && listing.tasks.back().written == s.number &&
                       static_cast<int>(listing.tasks.size()) == s.previous + 1;
    EXPECT_EQ(taken, s.starts);
  }
}

TEST(ParagraphMarker, ParagraphRangesAreThoseOfTheListing) {
  // Five paragraphs: "a", "bc", "d", "" and "e". The U+2028 line break ends a paragraph just as
  // U+2029 does.
  const QString raw = QStringLiteral("a\u2029bc\u2028d\u2029\u2029e");
  struct Range {
    int paragraph;
    int start;
    int end;
  };
  // Ranges are half-open [start, end), so the empty paragraph 4 has start equal to end (7, 7).
  for (const Range& r : std::vector<Range>{{1, 0, 1}, {2, 2, 4}, {3, 5, 6}, {4, 7, 7}, {5, 8, 9}}) {
    SCOPED_TRACE(r.paragraph);
    const auto range = ParagraphRange(raw, r.paragraph);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->start, r.start);
    EXPECT_EQ(range->end, r.end);
  }
  // Paragraph numbers start at 1. Both 0 and one past the last paragraph give no range.
  EXPECT_FALSE(ParagraphRange(raw, 0).has_value());
  EXPECT_FALSE(ParagraphRange(raw, 6).has_value());
  // The paragraph an issue names is where its marker is.
  const QString tasks = QStringLiteral("1. Вопрос\u2029A) да\u2029B) нет");
  const TaskListing listing = ParseTasks(tasks);
  ASSERT_EQ(listing.tasks.size(), 1u);
  // Neither letter is starred, so the task carries an issue.
  ASSERT_FALSE(listing.tasks[0].issues.empty());
  const auto at = ParagraphRange(tasks, listing.tasks[0].letters[1].paragraph);
  ASSERT_TRUE(at.has_value());
  // mid(start, end - start) gives exactly the paragraph of letter B, the one the issue names.
  EXPECT_EQ(tasks.mid(at->start, at->end - at->start), QStringLiteral("B) нет"));
}
