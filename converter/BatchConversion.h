#pragma once
// Converting a batch of documents into question bases without a window:
// one office run imports them all, each is analysed into a base of its own
// and saved as <name>.packbase, and a report tells what was recognised.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "converter/DocumentImport.h"
#include "converter/TaskGrammar.h"

namespace lumora::converter {

struct BatchOptions {
  QStringList inputs;
  QString outFolder;
  QString subject, theme, author, password;
  // Unrecognised tasks make a document fail instead of being left out.
  bool strict = false;
  // Analyse only, write nothing.
  bool analyseOnly = false;
  // Variants set apart by formatting (bold, ...) count as right where no
  // "*" marks them.
  bool markEmphasis = false;
  // An existing .packbase (which may hold edits made in the wizard) is
  // replaced only with this; otherwise that document fails.
  bool overwrite = false;
  OfficeSettings office;
};

struct TaskLine {
  int number = 0;
  QString title;  // the task as the teacher finds it: number and first words
  QString text;   // the kind, or the reason
};

struct DocumentOutcome {
  QString input;
  QString packbase;  // written file; empty when none was written
  QString error;     // import or save failure, or no task found
  int questions = 0;
  QStringList kindCounts;                  // "2 - один верный", ...
  std::vector<TaskLine> recognised;        // kind per task
  std::vector<TaskLine> unrecognised;      // reasons of the tasks left out
  std::vector<TaskLine> warnings;          // suspicious but saved
  int leftOut = 0;                         // tasks left out (one count per task)
};

struct BatchOutcome {
  std::vector<DocumentOutcome> documents;
  bool strict = false;
  bool analyseOnly = false;
  // 0 all well; 1 an input, import or save failure; 2 unrecognised tasks in strict mode.
  int exitCode() const;
  QString report() const;
};

// progress(0, n, "") is called before the documents are imported, then
// progress(k, n, file) before document k (from 1) of n is analysed.
BatchOutcome ConvertDocuments(const BatchOptions& options,
                              const std::function<void(int, int, const QString&)>& progress = {});

// "один верный" for "_Один" and so on.
QString KindLabel(TaskKind kind);

}  // namespace lumora::converter
