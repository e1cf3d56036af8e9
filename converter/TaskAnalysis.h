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
// "Имеются не распознанные задания (N), желаете их пропустить?"
QString UnrecognisedQuestion(int count);

struct AnalysisResult {
  TaskListing listing;            // over the normalised text
  std::vector<int> unrecognised;  // indexes into listing.tasks
  int added = 0;                  // questions put into the base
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
AnalysisResult AnalyseDocument(QTextDocument& doc, const QString& pictureFolder, TQuestionBase& base,
                               const AnalysisProgress& progress = {});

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
