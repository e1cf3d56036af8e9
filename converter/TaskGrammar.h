#pragma once
// The grammar of a teacher's task text, over the raw text of a document
// (QTextDocument::toRawText conventions, see RichText.h): tasks "n." at a
// paragraph start, question text, lettered variants "A)".."J)" with "*" on
// the right ones, numbered items "1)".."10)", or a "RIG_ANS:" answer line.
// Pure functions: positions in, positions out; the analysis applies them to
// the document.
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace lumora::converter {

// Replace length characters at position by text.
struct TextEdit {
  int position = 0;
  int length = 0;
  QString text;
};

// Spelling fixes for markers, never for the teacher's sentences: line
// breaks become paragraph breaks and empty paragraphs go; at a paragraph
// start "2 ." becomes "2.", "A) *" becomes "A)*", lower-case and Cyrillic
// variant letters become Latin capitals. A task whose variant letters use
// Б, Г, Д (or later Cyrillic letters that have no Latin look-alike) is
// mapped by alphabet position (А->A, Б->B, В->C ...); otherwise by
// look-alike (А->A, В->B, С->C, Е->E). Edits are sorted and disjoint.
// With keepLetters the teacher's variant letters stay as written (only the
// "*" is moved next to the bracket): the letter mapping is then applied to
// a copy for parsing (ParseTasks's second argument keeps the original).
std::vector<TextEdit> NormalizeTaskText(const QString& raw, bool keepLetters = false);
QString ApplyEdits(QString raw, const std::vector<TextEdit>& edits);
// Variants written on one line, separated by tabs ("А) медь<TAB>Б)* калий"),
// each on a paragraph of its own; numbered items likewise.
std::vector<TextEdit> SplitInlineVariants(const QString& raw);

enum class TaskKind { None = 0, One = 1, Many = 2, Sequence = 3, Match = 4, Text = 5 };
// The stored kind name; empty for None.
std::string_view KindName(TaskKind kind);

// [start, end) in raw positions.
struct TextRange {
  int start = 0;
  int end = 0;
  bool isEmpty() const { return end <= start; }
};

struct TaskPiece {
  TextRange range;      // trimmed content, without marker and "*"
  int paragraph = 0;    // 1-based paragraph of the piece's marker
  bool marked = false;  // "*" right after the variant's ")"
};

struct TaskIssue {
  int paragraph = 0;  // 1-based
  QString reason;     // Russian, for the teacher
  bool blocking = true;  // the task cannot be saved as it is
};

struct ParsedTask {
  int number = 0;   // place in the document, from 1 (tasks are renumbered in order)
  int written = 0;  // the number as the document writes it
  int paragraph = 0;  // paragraph of "n."
  TextRange whole;    // the task's whole text, number included
  TaskPiece question;
  std::vector<TaskPiece> letters;  // A, B, ... in order
  std::vector<TaskPiece> items;    // 1, 2, ... in order
  bool hasAnswerLine = false;
  TaskPiece answer;  // the rest of the "RIG_ANS:" paragraph
  TaskKind kind = TaskKind::None;
  std::vector<TaskIssue> issues;

  bool recognised() const;
};

struct TaskListing {
  std::vector<ParsedTask> tasks;
};

// Cuts the (normalised) raw text into tasks and recognises each one.
// written, when given, is the same text with the teacher's own variant
// letters (same length): reasons then name the letters as written.
TaskListing ParseTasks(const QString& raw, const QString& written = {});

// The reason given to lettered variants without any "*".
extern const QString kNotMarkedReason;
// Whether the task lacks only its right-answer marks: lettered variants, no
// numbered items, no "RIG_ANS:", and no other blocking issue.
bool LacksOnlyMarks(const ParsedTask& task);
// Marks those lettered variants (indexes) right and recognises the task as
// one or several right; for a task that LacksOnlyMarks.
void MarkLetters(ParsedTask& task, const std::vector<int>& letters);

// How the report names a task: its number and first words, the way the
// teacher finds it in the document ("задание 3 «Какой металл…»"); a task
// renumbered in a new run also names its written number.
QString TaskTitle(const ParsedTask& task, const QString& raw);

// Characters the grammar treats as white space around pieces.
bool IsTaskBlank(QChar c);

// The marker at the start of one paragraph as the analysis reads it once
// the text is normalised, measured in the text as typed ("2 .", "a)",
// "А) *" included), so that an editor can show markers while the teacher
// types. Only the paragraph's first line counts.
enum class MarkerKind { None, TaskNumber, Letter, Item };
struct ParagraphMarker {
  MarkerKind kind = MarkerKind::None;
  int length = 0;  // characters from the paragraph's start, "*" included
  int number = 0;  // task or item number; for a letter its place (A = 0)
  int star = -1;   // position of a variant's right-answer "*", or -1
};
ParagraphMarker ReadParagraphMarker(const QString& paragraph);

// Whether "number." starts a task after task previous (0: none yet): the
// next number, or after a first task a jump forward by at most 20, a new
// run from 1 or a repeated number.
bool StartsNextTask(int previous, int number);

// Where "RIG_ANS:" (any case) begins in a paragraph, or -1.
int AnswerLineAt(const QString& paragraph);

// The 1-based paragraph of raw text, counted as TaskPiece::paragraph and
// TaskIssue::paragraph count; nothing past the last paragraph.
std::optional<TextRange> ParagraphRange(const QString& raw, int paragraph);

}  // namespace lumora::converter
