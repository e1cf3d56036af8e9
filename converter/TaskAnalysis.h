#pragma once
// The analysis of a teacher's task text in a document: normalise it, cut it
// into tasks, build the questions of the recognised ones into a base
// (pictures into the picture folder, formatting into HTML), highlight the
// unrecognised ones, and summarise the result. Also the way back: a base as
// task text for editing.
#include <QString>

#include <functional>
#include <vector>

#include "converter/TaskGrammar.h"

class QTextDocument;
class TQuestionBase;

namespace lumora::converter {

// Shown when no task is found.
extern const QString kNoTasksMessage;
// "Имеются нераспознанные задания (N), желаете их пропустить?"
QString UnrecognisedQuestion(int count);
// Offered when variants set apart by formatting could be the marks.
QString EmphasisQuestion(int tasks);

// Formatting that can set a variant apart from the others. Colour never
// reaches the stored text, but it still marks the teacher's answer.
enum Emphasis : unsigned { kBold = 1, kItalic = 2, kUnderline = 4, kColour = 8 };
// "жирным шрифтом", "курсивом и подчёркиванием", ...
QString EmphasisName(unsigned emphasis);

// The formatting every visible character of the range carries (pictures
// and blanks do not count); 0 for a range without text.
unsigned EmphasisOf(const QTextDocument& doc, TextRange range);

// Lettered variants that formatting sets apart: for each of bold, italic,
// underline and colour carried by some whole variants but not all, those
// variants. Only for tasks with lettered variants and no numbered items.
struct SetApart {
  std::vector<int> letters;  // indexes into ParsedTask::letters, ascending
  unsigned emphasis = 0;     // the formatting that sets them apart
};
SetApart FindSetApart(const QTextDocument& doc, const ParsedTask& task);

struct AnalysisOptions {
  // Variants set apart by formatting count as right in a task with no "*".
  bool emphasisMarks = false;
};

struct AnalysisResult {
  TaskListing listing;            // over the normalised text
  std::vector<int> unrecognised;  // indexes into listing.tasks
  int added = 0;                  // questions put into the base
  // Tasks without "*" whose variants are set apart by formatting: they
  // would be recognised with AnalysisOptions::emphasisMarks.
  int emphasisOffers = 0;
  QString summaryHtml;            // the analysis summary, pictures from the picture folder
};

// Applies edits made for doc's raw text to doc itself, in one edit block.
void ApplyEdits(QTextDocument& doc, const std::vector<TextEdit>& edits);

// Normalises doc in place, clears the base and fills it with the questions
// of the recognised tasks; the text of every other task gets a yellow
// background. A picture that cannot be written makes its task unrecognised.
// progress, when given, hears of each task before it is built: its number,
// where it ends and the length of the whole text.
using AnalysisProgress = std::function<void(int task, int end, int length)>;
// Formatting that sets variants apart never reaches the stored variants:
// it is removed from them and the task's report says so.
AnalysisResult AnalyseDocument(QTextDocument& doc, const QString& pictureFolder, TQuestionBase& base,
                               const AnalysisProgress& progress = {}, const AnalysisOptions& options = {});

// The summary: task count, count per kind, each question with its kind,
// variant count and key; "[img]" tags shown from pictureFolder.
QString AnalysisSummary(const TQuestionBase& base, const QString& pictureFolder);
// A whole UTF-8 page around a summary.
QByteArray ViewHtmlPage(const QString& summaryHtml, const QString& title);

// The base as task text with formatting tags, "[img]" tags and entities as
// stored; a free-text question's answer as "RIG_ANS: ...".
QString BaseToTaskText(const TQuestionBase& base);
// Fills doc with the base's task text: formatting applied, pictures loaded
// from pictureFolder, entities decoded. Returns the number of broken
// picture tags.
int LoadBaseText(QTextDocument& doc, const TQuestionBase& base, const QString& pictureFolder);

}  // namespace lumora::converter
