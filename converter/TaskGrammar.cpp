/*
 * Parses a teacher's task text held as a document's raw text. NormalizeTaskText and
 * SplitInlineVariants only compute sorted edits in positions of the text they were given, and
 * callers apply them. ParseTasks then splits the text into Line records, picks the lines that
 * start tasks, and feeds each task's lines to a TaskBuilder. The builder sorts them into question,
 * lettered variants, numbered items or a RIG_ANS answer, then settles the kind and blocking issues
 * in finish(). Line numbering from SplitLines is the paragraph numbering used by every TaskPiece,
 * TaskIssue and ParagraphRange.
 */
#include "converter/TaskGrammar.h"

#include <QRegularExpression>

#include <algorithm>

#include "core/Question.h"

namespace lumora::converter {

namespace {

// Every character that ends a line for SplitLines; the last two code points end a line but
// IsTextBreak leaves them out, so parsing splits at them while normalisation never rewrites or
// removes them.
bool IsBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x2029 || u == 0x2028 || u == u'\n' || u == u'\r' || u == 0x000B || u == 0x000C ||
         u == 0xFDD0 || u == 0xFDD1;
}

// Breaks that are plain paragraph or line ends (table cell marks are not).
bool IsTextBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x2029 || u == 0x2028 || u == u'\n' || u == u'\r' || u == 0x000B || u == 0x000C;
}

// One line between breaks; paragraph counts every break from 1, so two adjacent breaks give an
// empty line with its own number.
struct Line {
  int start = 0;  // first character
  int end = 0;    // the break after it (or the text's end)
  int paragraph = 0;
};

// The loop runs to i == n so that the text after the last break is a line too: "a\n\nb" gives
// {0,1,1}, {2,2,2}, {3,4,3}, and an empty text gives one empty line {0,0,1}.
std::vector<Line> SplitLines(const QString& raw) {
  std::vector<Line> lines;
  int start = 0;
  const int n = static_cast<int>(raw.size());
  for (int i = 0; i <= n; ++i) {
    if (i < n && !IsBreak(raw[i])) continue;
    lines.push_back({start, i, static_cast<int>(lines.size()) + 1});
    start = i + 1;
  }
  return lines;
}

// A blank inside a marker: space, tab or no-break space, never a break, so a marker cannot span
// lines.
const QString kSpace = QStringLiteral("[ \\t\\x{00A0}]");

const QRegularExpression& TaskNumberWithBlank() {
  // Matches only when blanks stand between number and dot ("12 ."), so the normaliser rewrites
  // just those to "12.".
  static const QRegularExpression re(QStringLiteral("^(\\d{1,4})") + kSpace + QStringLiteral("+\\."));
  return re;
}
// Accepts a Latin or Cyrillic letter of either case; capture 2 is non-empty only when a "*"
// follows the bracket, possibly after blanks.
const QRegularExpression& VariantPrefix() {
  static const QRegularExpression re(QStringLiteral("^([A-Za-z\\x{0410}-\\x{044F}])\\)(") + kSpace +
                                     QStringLiteral("*\\*)?"));
  return re;
}
const QRegularExpression& ItemStarWithBlank() {
  // "3) *" with blanks before the star is rewritten to "3)*" so that ItemMarker later sees the
  // star and the builder blocks it.
  static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\)") + kSpace + QStringLiteral("+\\*"));
  return re;
}
const QRegularExpression& TaskNumber() {
  // "2.5 см" at a paragraph start is a number, not task 2.
  static const QRegularExpression re(QStringLiteral("^(\\d{1,4})\\.(?!\\d)"));
  return re;
}
const QRegularExpression& LetterMarker() {
  // Latin capitals only, so Cyrillic or lower-case letters are read as variants only after
  // NormalizeTaskText has mapped them; letters past J are caught by the builder's index check.
  static const QRegularExpression re(QStringLiteral("^([A-Z])\\)(\\*?)"));
  return re;
}
const QRegularExpression& ItemMarker() {
  // Three digits are allowed so that "11)" is still read as an item and blocked as too many,
  // instead of passing as question text.
  static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\)(\\*?)"));
  return re;
}

// Cyrillic letters in alphabet order as variant letters (Ё and Й are not used).
const QString kCyrillicOrder = QStringLiteral("АБВГДЕЖЗИК");
// Cyrillic capitals that look like Latin ones.
const QString kLookAlikeFrom = QStringLiteral("АВСЕ");
// Same index as kLookAlikeFrom: С at index 2 becomes C.
const QString kLookAlikeTo = QStringLiteral("ABCE");

bool IsCyrillic(QChar c) { return c.unicode() >= 0x0410 && c.unicode() <= 0x044F; }

int ToInt(const QString& digits) { return digits.toInt(); }

}  // namespace

// Eight characters long, which is why scanAnswer starts the answer at at + 8.
const QLatin1String kAnswerLine("RIG_ANS:");
const QString kNotMarkedReason = QStringLiteral("не отмечен верный вариант (\"*\" после скобки)");

// Any character up to U+0020, the no-break space, or any break; used to trim pieces and to turn
// characters into spaces in titles.
bool IsTaskBlank(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x00A0 || IsBreak(c); }

std::string_view KindName(TaskKind kind) {
  switch (kind) {
    case TaskKind::One: return kKindOne;
    case TaskKind::Many: return kKindMany;
    case TaskKind::Sequence: return kKindSequence;
    case TaskKind::Match: return kKindMatch;
    case TaskKind::Text: return kKindText;
    // None leaves the switch and yields an empty view.
    case TaskKind::None: break;
  }
  return {};
}

// Non-blocking issues such as skipped or restarted numbering do not stop a task from being
// recognised.
bool ParsedTask::recognised() const {
  return kind != TaskKind::None &&
         std::none_of(issues.begin(), issues.end(), [](const TaskIssue& i) { return i.blocking; });
}

// Both edit lists are computed from the unchanged raw, in its positions. Break edits touch only
// break characters and marker edits only the content at a line's start, so they never overlap and
// can be merged.
std::vector<TextEdit> NormalizeTaskText(const QString& raw, bool keepLetters) {
  std::vector<TextEdit> edits;
  const int n = static_cast<int>(raw.size());

  // Breaks: a run of paragraph or line breaks becomes one paragraph break;
  // leading breaks go.
  std::vector<TextEdit> breakEdits;
  // Example: "a\n\n\nb": i = 1, j = 4; the first "\n" becomes a paragraph separator by {1,1} and
  // {2,2,""} removes the other two, giving "a", separator, "b".
  for (int i = 0; i < n;) {
    if (!IsTextBreak(raw[i])) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && IsTextBreak(raw[j])) ++j;
    // Breaks at the very start are removed entirely, so the text begins with content.
    if (i == 0) {
      breakEdits.push_back({0, j, QString()});
    } else {
      // A single break that already is a paragraph separator needs no edit.
      if (raw[i] != QChar::ParagraphSeparator) breakEdits.push_back({i, 1, QString(QChar::ParagraphSeparator)});
      if (j - i > 1) breakEdits.push_back({i + 1, j - i - 1, QString()});
    }
    i = j;
  }

  // Marker spellings at paragraph starts, per task region (a region starts
  // at a numbered line) so that the letter mapping is chosen per task.
  const std::vector<Line> lines = SplitLines(raw);
  std::vector<TextEdit> markerEdits;
  // A region runs from one task-number line to the line before the next; the first region also
  // covers any preamble before the first number.
  auto regionBegin = lines.begin();
  while (regionBegin != lines.end()) {
    auto regionEnd = regionBegin + 1;
    // Unlike TaskNumber this allows blanks before the dot, because regions are found in the text
    // before its markers are rewritten.
    static const QRegularExpression startsTask(QStringLiteral("^\\d{1,4}") + kSpace + QStringLiteral("*\\."));
    while (regionEnd != lines.end() &&
           !startsTask.match(raw.mid(regionEnd->start, regionEnd->end - regionEnd->start)).hasMatch())
      ++regionEnd;
    // Set when any variant of the region uses a letter of kCyrillicOrder without a Latin
    // look-alike (Б, Г, Д, Ж, З, И, К): "А) Б) В)" maps В to C, while "А) В)" alone maps В to B.
    bool alphabet = false;
    for (auto l = regionBegin; l != regionEnd; ++l) {
      const auto m = VariantPrefix().match(raw.mid(l->start, l->end - l->start));
      if (!m.hasMatch()) continue;
      const QChar c = m.capturedView(1).at(0).toUpper();
      if (IsCyrillic(c) && kCyrillicOrder.contains(c) && !kLookAlikeFrom.contains(c)) alphabet = true;
    }
    // At most one edit per line, checked in this order: task number with blanks, starred item with
    // blanks, variant prefix.
    for (auto l = regionBegin; l != regionEnd; ++l) {
      const QString text = raw.mid(l->start, l->end - l->start);
      if (auto m = TaskNumberWithBlank().match(text); m.hasMatch()) {
        markerEdits.push_back({l->start, static_cast<int>(m.capturedLength()), m.captured(1) + QLatin1Char('.')});
        continue;
      }
      if (auto m = ItemStarWithBlank().match(text); m.hasMatch()) {
        markerEdits.push_back({l->start, static_cast<int>(m.capturedLength()), m.captured(1) + QLatin1String(")*")});
        continue;
      }
      const auto m = VariantPrefix().match(text);
      if (!m.hasMatch()) continue;
      QChar letter = m.capturedView(1).at(0).toUpper();
      if (IsCyrillic(letter)) {
        // Example: by alphabet Г at index 3 becomes 'A' + 3 = D; by look-alike Е at index 3
        // becomes E. A letter missing from the chosen table, such as Л, leaves the line untouched.
        const auto at = alphabet ? kCyrillicOrder.indexOf(letter) : kLookAlikeFrom.indexOf(letter);
        if (at < 0) continue;  // a Cyrillic letter that is no variant letter
        letter = alphabet ? QChar(static_cast<char16_t>(u'A' + at)) : kLookAlikeTo[at];
      }
      // The letter as typed, even lower-case, is kept, but the prefix is still rebuilt, so only
      // the blanks before "*" disappear.
      if (keepLetters) letter = m.capturedView(1).at(0);
      QString prefix = QString(letter) + QLatin1Char(')');
      if (m.capturedLength(2) > 0) prefix += QLatin1Char('*');
      // Comparing with the whole match makes an already normal "A)*" produce no edit.
      if (prefix != m.captured(0))
        markerEdits.push_back({l->start, static_cast<int>(m.capturedLength()), prefix});
    }
    regionBegin = regionEnd;
  }

  // The edits are disjoint, so ordering by position alone is enough for ApplyEdits.
  edits = std::move(breakEdits);
  edits.insert(edits.end(), markerEdits.begin(), markerEdits.end());
  std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.position < b.position; });
  return edits;
}

// Only lines that start with a marker are split: the whole run of blanks around each tab before
// another marker of the same kind becomes one paragraph separator, and the lookahead keeps the
// marker itself. Works on text before normalisation, since VariantPrefix accepts Cyrillic and
// lower case.
std::vector<TextEdit> SplitInlineVariants(const QString& raw) {
  // A paragraph that starts with a variant or item marker and holds more of
  // the same kind after tabs: "А) медь<TAB>Б)* калий<TAB>В) железо".
  static const QRegularExpression letterAfterTab(QStringLiteral("[ \\x{00A0}]*\\t[\\t \\x{00A0}]*(?=[A-Za-z\\x{0410}-\\x{044F}]\\)\\s*\\*?)"));
  static const QRegularExpression itemAfterTab(QStringLiteral("[ \\x{00A0}]*\\t[\\t \\x{00A0}]*(?=\\d{1,2}\\))"));
  static const QRegularExpression itemStart(QStringLiteral("^\\d{1,2}\\)"));
  std::vector<TextEdit> edits;
  for (const Line& l : SplitLines(raw)) {
    const QString text = raw.mid(l.start, l.end - l.start);
    const QRegularExpression* after = nullptr;
    if (VariantPrefix().match(text).hasMatch()) after = &letterAfterTab;
    else if (itemStart.match(text).hasMatch()) after = &itemAfterTab;
    if (!after) continue;
    // Matches come in ascending order inside one line and lines ascend, so the edits come out
    // sorted.
    for (auto it = after->globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      edits.push_back({l.start + static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()),
                       QString(QChar::ParagraphSeparator)});
    }
  }
  return edits;
}

// Working from the last edit back keeps earlier positions valid; the edits must be sorted,
// disjoint and in positions of the string given.
QString ApplyEdits(QString raw, const std::vector<TextEdit>& edits) {
  for (auto e = edits.rbegin(); e != edits.rend(); ++e) raw.replace(e->position, e->length, e->text);
  return raw;
}

namespace {

// A range of blanks only shrinks to an empty range where start meets end.
TextRange Trimmed(const QString& raw, TextRange r) {
  while (r.start < r.end && IsTaskBlank(raw[r.start])) ++r.start;
  while (r.end > r.start && IsTaskBlank(raw[r.end - 1])) --r.end;
  return r;
}

// A picture tag is whole: "[img]" then "[/img]", never a "[***" left by a
// picture that could not be restored.
bool PictureTagsWhole(const QString& text) {
  // Tags must alternate open then close, in any case: "[img]a[img]" fails at the second open, a
  // lone "[/img]" fails at once, and "[img]a" fails at the end.
  if (text.contains(QLatin1String("[***"))) return false;
  int open = 0;
  static const QRegularExpression tag(QStringLiteral("\\[/?img\\]"), QRegularExpression::CaseInsensitiveOption);
  for (auto it = tag.globalMatch(text); it.hasNext();) {
    const bool closing = it.next().capturedView(0).at(1) == QLatin1Char('/');
    // Rejects a closing tag with nothing open, or an opening tag while one is open.
    if (closing == (open == 0)) return false;
    open = closing ? 0 : 1;
  }
  return open == 0;
}

// Fed one task's lines in order: firstLine once, line for every later line, finish once. current_
// is the piece that lines without a marker extend; it starts as the question and moves to each new
// variant or item, and is reset after every push_back so it points at the vector's last element.
class TaskBuilder {
 public:
  TaskBuilder(const QString& raw, const QString& written, ParsedTask& task)
      : raw_(raw), written_(written.size() == raw.size() ? written : raw), t_(task) {
    current_ = &t_.question;
  }

  // The question starts right after "n.", and a RIG_ANS on this same line is picked up.
  void firstLine(const Line& line, int contentStart) {
    t_.question.range = {contentStart, line.end};
    t_.question.paragraph = line.paragraph;
    scanAnswer(line, contentStart);
  }

  void line(const Line& line) {
    const QString text = raw_.mid(line.start, line.end - line.start);
    // Once an answer line has been seen, markers are no longer read; such lines fall through to
    // the note below.
    if (auto m = LetterMarker().match(text); m.hasMatch() && !t_.hasAnswerLine) {
      const QChar letter = m.capturedView(1).at(0);
      // The character at the same position in the teacher's text, so reasons name "Б)" rather than
      // the normalised "B)".
      const QChar asWritten = written_[line.start];
      const int expected = static_cast<int>(t_.letters.size());
      const int index = letter.unicode() - u'A';
      // The first variant decides shownLetter's alphabet: a Cyrillic letter standing at its
      // alphabet place, so "А" for A turns it on.
      if (t_.letters.empty()) {
        // The teacher's alphabet: Cyrillic letters by their place (А Б В Г),
        // or Cyrillic look-alikes of Latin ones (А В С Е), or Latin.
        cyrillicOrder_ = IsCyrillic(asWritten) && kCyrillicOrder.indexOf(asWritten.toUpper()) == index;
      }
      // An out-of-order or eleventh variant still becomes a piece, so the lines after it are kept;
      // the task is blocked instead. Example: A) then C) gives the reason that C) came where B)
      // was expected.
      if (index >= 10)
        blocking(line, QStringLiteral("вариантов больше десяти (%1))").arg(asWritten));
      else if (index != expected)
        blocking(line, QStringLiteral("вариант %1) не по порядку, ожидался %2)").arg(asWritten).arg(shownLetter(expected)));
      t_.letters.push_back({{line.start + static_cast<int>(m.capturedLength()), line.end}, line.paragraph,
                            m.capturedLength(2) > 0});
      current_ = &t_.letters.back();
      return;
    }
    // Items follow the same rules as variants, and a "*" on an item is blocked because marks
    // belong to lettered variants.
    if (auto m = ItemMarker().match(text); m.hasMatch() && !t_.hasAnswerLine) {
      const int number = ToInt(m.captured(1));
      const int expected = static_cast<int>(t_.items.size()) + 1;
      if (number > 10)
        blocking(line, QStringLiteral("элементов больше десяти (%1))").arg(number));
      else if (number != expected)
        blocking(line, QStringLiteral("элемент %1) не по порядку, ожидался %2)").arg(number).arg(expected));
      if (m.capturedLength(2) > 0)
        blocking(line, QStringLiteral("отметка \"*\" у нумерованного элемента %1)").arg(number));
      t_.items.push_back({{line.start + static_cast<int>(m.capturedLength()), line.end}, line.paragraph, false});
      current_ = &t_.items.back();
      return;
    }
    if (t_.hasAnswerLine) {
      if (!Trimmed(raw_, {line.start, line.end}).isEmpty())
        t_.issues.push_back({line.paragraph, QStringLiteral("текст после строки RIG_ANS: не вошёл в задание"), false});
      return;
    }
    // A line without a marker extends the current piece, question, variant or item, up to this
    // line's end.
    current_->range.end = line.end;
    scanAnswer(line, line.start);
  }

  void finish() {
    // "Верны ли суждения": numbered statements, then lettered variants with
    // a mark. The statements belong to the question.
    const bool anyMark =
        std::any_of(t_.letters.begin(), t_.letters.end(), [](const TaskPiece& p) { return p.marked; });
    // Example: "1) ... 2) ... A)* верно B) неверно": the items end before the first variant's
    // paragraph and a variant is marked, so the statements fold into the question and the task
    // becomes One.
    if (anyMark && !t_.items.empty() && !t_.letters.empty() &&
        t_.items.back().paragraph < t_.letters.front().paragraph) {
      t_.question.range.end = t_.items.back().range.end;
      t_.items.clear();
    }
    t_.question.range = Trimmed(raw_, t_.question.range);
    for (auto* list : {&t_.letters, &t_.items})
      for (auto& p : *list) p.range = Trimmed(raw_, p.range);
    t_.answer.range = Trimmed(raw_, t_.answer.range);

    if (t_.question.range.isEmpty()) blocking(t_.paragraph, QStringLiteral("нет текста вопроса"));
    for (std::size_t k = 0; k < t_.letters.size(); ++k)
      if (t_.letters[k].range.isEmpty())
        blocking(t_.letters[k].paragraph, QStringLiteral("пустой вариант %1)").arg(shownLetter(static_cast<int>(k))));
    for (std::size_t k = 0; k < t_.items.size(); ++k)
      if (t_.items[k].range.isEmpty())
        blocking(t_.items[k].paragraph, QStringLiteral("пустой элемент %1)").arg(k + 1));
    // Pictures are checked per piece, so a tag split across two pieces counts as broken.
    checkPictures(t_.question);
    for (const auto& p : t_.letters) checkPictures(p);
    for (const auto& p : t_.items) checkPictures(p);
    if (t_.hasAnswerLine) checkPictures(t_.answer);

    // Kind, first match wins: answer line gives Text; no variants or items blocks; marks with
    // items block; marks give One or Many; items alone give Sequence of at least two; unmarked
    // variants with items give Match; unmarked variants alone get kNotMarkedReason, which
    // LacksOnlyMarks looks for.
    const auto marks = std::count_if(t_.letters.begin(), t_.letters.end(), [](const TaskPiece& p) { return p.marked; });
    const bool letters = !t_.letters.empty();
    const bool items = !t_.items.empty();
    if (t_.hasAnswerLine) {
      t_.kind = TaskKind::Text;
      if (t_.answer.range.isEmpty()) blocking(t_.answer.paragraph, QStringLiteral("пустой ответ после RIG_ANS:"));
    } else if (!letters && !items) {
      // Without a key any answer would earn full points.
      blocking(t_.paragraph, QStringLiteral("нет ни вариантов ответа, ни строки RIG_ANS:"));
    } else if (items && marks > 0) {
      blocking(t_.paragraph, QStringLiteral("отметки \"*\" вместе с нумерованными элементами"));
    } else if (marks > 0) {
      t_.kind = marks == 1 ? TaskKind::One : TaskKind::Many;
    } else if (items && !letters) {
      t_.kind = TaskKind::Sequence;
      if (t_.items.size() < 2) blocking(t_.paragraph, QStringLiteral("в последовательности меньше двух элементов"));
    } else if (items) {
      t_.kind = TaskKind::Match;
      if (t_.items.size() < t_.letters.size())
        blocking(t_.paragraph, QStringLiteral("нумерованных элементов меньше, чем вариантов с буквами"));
    } else {
      blocking(t_.paragraph, kNotMarkedReason);
    }
  }

 private:
  // The search runs from `from` but only a hit before this line's end counts; the piece being
  // built is cut where RIG_ANS begins.
  void scanAnswer(const Line& line, int from) {
    const int at = static_cast<int>(raw_.indexOf(kAnswerLine, from, Qt::CaseInsensitive));
    if (at < 0 || at >= line.end) return;
    if (!t_.letters.empty() || !t_.items.empty())
      blocking(line, QStringLiteral("строка RIG_ANS: вместе с вариантами ответа"));
    current_->range.end = at;
    t_.hasAnswerLine = true;
    // The answer is the rest of this paragraph only.
    t_.answer = {{at + 8, line.end}, line.paragraph, false};
  }

  // A letter of the teacher's alphabet for a variant's place.
  QChar shownLetter(int index) const {
    // Cyrillic letters exist only for the places in kCyrillicOrder; later places fall back to
    // Latin.
    if (cyrillicOrder_ && index < kCyrillicOrder.size()) return kCyrillicOrder[index];
    return QChar(static_cast<char16_t>(u'A' + index));
  }

  void checkPictures(const TaskPiece& p) {
    if (!PictureTagsWhole(raw_.mid(p.range.start, p.range.end - p.range.start)))
      blocking(p.paragraph, QStringLiteral("повреждённая метка рисунка [img]"));
  }

  void blocking(const Line& line, const QString& reason) { blocking(line.paragraph, reason); }
  void blocking(int paragraph, const QString& reason) { t_.issues.push_back({paragraph, reason, true}); }

  const QString& raw_;
  const QString& written_;
  ParsedTask& t_;
  TaskPiece* current_;
  bool cyrillicOrder_ = false;
};

}  // namespace

TaskListing ParseTasks(const QString& raw, const QString& written) {
  TaskListing listing;
  const std::vector<Line> lines = SplitLines(raw);

  // Where tasks start: "n." at a paragraph start. The next number goes on;
  // a jump forward by up to 20 (7 then 9) is taken and reported, a larger
  // one ("2024." starting a line) is text. Numbering that starts again at
  // "1." (a pasted block, "Часть 2") is a new run of tasks, and the run it
  // interrupted may go on after it; a repeated number is a task too. Every
  // task keeps its place in the document and is numbered by it. Any other
  // number going back cannot be told from text and blocks the task it
  // falls into, so that nothing vanishes unreported.
  struct Start {
    std::size_t line;
    int number;
    int contentStart;
  };
  std::vector<Start> starts;
  std::vector<std::pair<std::size_t, TaskIssue>> notes;  // per start index
  // Before any task only "1." is taken: any other number falls to the preamble case.
  int expected = 1;
  // Example: "1. 2. 3. 1. 2. 4.": the restart sets resume to 4, so the last "4." continues the
  // interrupted run with no skipped-numbers note.
  int resume = 0;  // the next number of a run that a restart interrupted
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    const auto m = TaskNumber().match(raw.mid(l.start, l.end - l.start));
    if (!m.hasMatch()) continue;
    const int number = ToInt(m.captured(1));
    const int contentStart = l.start + static_cast<int>(m.capturedLength());
    const auto take = [&] {
      starts.push_back({k, number, contentStart});
      expected = number + 1;
    };
    if (number == expected) {
      take();
    } else if (resume > 0 && number == resume) {
      resume = 0;
      take();
    } else if (!starts.empty() && number > expected && number - expected <= 20) {
      notes.push_back({starts.size(),
                       {l.paragraph,
                        QStringLiteral("пропущены номера заданий: после %1. идёт %2.").arg(expected - 1).arg(number),
                        false}});
      take();
    } else if (starts.empty()) {
      continue;  // a number in the title or preamble
    } else if (number == 1) {
      if (resume == 0) resume = expected;
      notes.push_back({starts.size(),
                       {l.paragraph,
                        QStringLiteral("нумерация начинается заново (1. после %1.): задания сохранены по порядку, "
                                       "это задание - %2-е")
                            .arg(expected - 1)
                            .arg(starts.size() + 1),
                        false}});
      take();
    } else if (number == expected - 1) {
      notes.push_back({starts.size(), {l.paragraph, QStringLiteral("номер задания %1. повторяется").arg(number), false}});
      take();
    } else {
      // This number starts no task; its blocking note goes to the last task taken, which the line
      // falls into.
      notes.push_back({starts.size() - 1,
                       {l.paragraph,
                        QStringLiteral("абзац начинается с номера %1., но после %2. это не номер задания: "
                                       "исправьте нумерацию")
                            .arg(number)
                            .arg(expected - 1),
                        true}});
    }
  }

  for (std::size_t s = 0; s < starts.size(); ++s) {
    ParsedTask task;
    task.number = static_cast<int>(s) + 1;
    task.written = starts[s].number;
    const std::size_t first = starts[s].line;
    // Each task runs from its start line to the line before the next start, or to the text's end.
    const std::size_t last = s + 1 < starts.size() ? starts[s + 1].line : lines.size();
    task.paragraph = lines[first].paragraph;
    task.whole = {lines[first].start, lines[last - 1].end};
    TaskBuilder builder(raw, written, task);
    builder.firstLine(lines[first], starts[s].contentStart);
    for (std::size_t k = first + 1; k < last; ++k) builder.line(lines[k]);
    builder.finish();
    // Numbering notes are added after finish, so the builder's own issues come first.
    for (const auto& [index, issue] : notes)
      if (index == s) task.issues.push_back(issue);
    listing.tasks.push_back(std::move(task));
  }
  return listing;
}

bool LacksOnlyMarks(const ParsedTask& task) {
  if (task.kind != TaskKind::None || task.letters.empty() || !task.items.empty() || task.hasAnswerLine) return false;
  int blocking = 0;
  bool notMarked = false;
  for (const TaskIssue& i : task.issues) {
    if (!i.blocking) continue;
    ++blocking;
    // Reasons are compared as strings, so only kNotMarkedReason exactly counts.
    notMarked = notMarked || i.reason == kNotMarkedReason;
  }
  return blocking == 1 && notMarked;
}

// Indexes outside the variant list are ignored; when none is valid the task stays unchanged,
// otherwise only the not-marked reason is removed and the kind is set as in finish.
void MarkLetters(ParsedTask& task, const std::vector<int>& letters) {
  int marks = 0;
  for (int k : letters)
    if (k >= 0 && k < static_cast<int>(task.letters.size())) {
      task.letters[static_cast<std::size_t>(k)].marked = true;
      ++marks;
    }
  if (marks == 0) return;
  task.issues.erase(std::remove_if(task.issues.begin(), task.issues.end(),
                                   [](const TaskIssue& i) { return i.blocking && i.reason == kNotMarkedReason; }),
                    task.issues.end());
  task.kind = marks == 1 ? TaskKind::One : TaskKind::Many;
}

QString TaskTitle(const ParsedTask& task, const QString& raw) {
  QString title = QStringLiteral("задание %1").arg(task.number);
  if (task.written != 0 && task.written != task.number) title += QStringLiteral(" (в документе %1.)").arg(task.written);
  // The first words of the question, without picture tags.
  static const QRegularExpression tags(QStringLiteral("\\[img\\][^\\[]*\\[/img\\]"),
                                       QRegularExpression::CaseInsensitiveOption);
  const TextRange q = task.question.range;
  // max guards a reversed range, and left(400) bounds the work on a long question.
  QString words = raw.mid(q.start, std::max(0, q.end - q.start)).left(400);
  words.replace(tags, QStringLiteral(" "));
  for (QChar& c : words)
    if (IsTaskBlank(c) || c.unicode() == 0xFFFC) c = QLatin1Char(' ');
  words = words.simplified();
  if (words.isEmpty()) return title;
  const QStringList list = words.split(QLatin1Char(' '));
  QString shown = QStringList(list.mid(0, 6)).join(QLatin1Char(' '));
  if (shown.size() > 60) shown = shown.left(60);
  // The ellipsis shows that words were dropped or the text was cut at 60 characters: seven words
  // give the first six and "…".
  if (list.size() > 6 || shown.size() < words.size()) shown += QStringLiteral("…");
  return title + QStringLiteral(" «") + shown + QStringLiteral("»");
}

// Follows ParseTasks' rules without its resume case. Example: after 5, the numbers 6 to 26, 1 and
// 5 start a task; 27 and 4 do not.
bool StartsNextTask(int previous, int number) {
  const int expected = previous + 1;
  // After a first task: a jump forward by up to 20, numbering started
  // again at 1, or the same number again.
  return number == expected ||
         (previous > 0 && ((number > expected && number - expected <= 20) || number == 1 || number == previous));
}

int AnswerLineAt(const QString& paragraph) {
  return static_cast<int>(paragraph.indexOf(kAnswerLine, 0, Qt::CaseInsensitive));
}

ParagraphMarker ReadParagraphMarker(const QString& paragraph) {
  ParagraphMarker marker;
  int lineEnd = 0;
  while (lineEnd < paragraph.size() && !IsBreak(paragraph[lineEnd])) ++lineEnd;
  const QString line = paragraph.left(lineEnd);
  // The normaliser rewrites at most the marker at the line's start; the
  // strict recognisers then read the rewritten line.
  const std::vector<TextEdit> edits = NormalizeTaskText(line);
  // typed and written are the lengths of a leading edit in the typed and the normal text; asTyped
  // maps a length reaching past that edit back to typed characters.
  int typed = 0;
  int written = 0;
  // A marker edit always starts at the line's start, so only an edit at position 0 can change the
  // marker's length.
  if (!edits.empty() && edits.front().position == 0) {
    typed = edits.front().length;
    written = static_cast<int>(edits.front().text.size());
  }
  const QString normal = ApplyEdits(line, edits);
  const auto asTyped = [&](qsizetype length) {
    const int n = static_cast<int>(length);
    return n >= written ? n - written + typed : n;
  };
  if (const auto m = TaskNumber().match(normal); m.hasMatch()) {
    marker.kind = MarkerKind::TaskNumber;
    // Example: "2 . Текст" gives edit {0,3,"2."}: typed 3, written 2; the match "2." of length 2
    // maps to 2 − 2 + 3 = 3, covering "2 .".
    marker.length = asTyped(m.capturedLength());
    marker.number = ToInt(m.captured(1));
  } else if (const auto m = LetterMarker().match(normal); m.hasMatch()) {
    marker.kind = MarkerKind::Letter;
    marker.length = asTyped(m.capturedLength());
    marker.number = m.capturedView(1).at(0).unicode() - u'A';
    // For "А) *" the normal "A)*" has length 3, mapped to 4, so star is 3, the position of "*" as
    // typed.
    if (m.capturedLength(2) > 0) marker.star = marker.length - 1;
  } else if (const auto m = ItemMarker().match(normal); m.hasMatch()) {
    marker.kind = MarkerKind::Item;
    marker.length = asTyped(m.capturedLength());
    marker.number = ToInt(m.captured(1));
  }
  return marker;
}

// Walks SplitLines so the numbering matches Line::paragraph; the range excludes the closing break.
std::optional<TextRange> ParagraphRange(const QString& raw, int paragraph) {
  if (paragraph < 1) return std::nullopt;
  for (const Line& l : SplitLines(raw))
    if (l.paragraph == paragraph) return TextRange{l.start, l.end};
  return std::nullopt;
}

}  // namespace lumora::converter
