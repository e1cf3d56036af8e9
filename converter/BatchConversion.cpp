/*
 * Converts a batch of documents. All inputs are imported in one call, and each imported document
 * is then analysed into a fresh base. Its tasks are sorted into recognised, left-out and warning
 * lines, and the base is saved unless analysis-only mode, strict mode with unrecognised tasks, or
 * an existing file without overwrite prevents it. Each imported document yields one
 * DocumentOutcome, in order, and exitCode() and report() read only those outcomes. One WorkFolder
 * serves every document for the length of the call.
 */
#include "converter/BatchConversion.h"

#include <QDir>
#include <QFileInfo>
#include <QTextDocument>

#include <memory>

#include "converter/BaseSaver.h"
#include "converter/TaskAnalysis.h"
#include "core/QuestionBase.h"

namespace lumora::converter {

// TaskKind::None and any value not listed fall through to "не распознано".
QString KindLabel(TaskKind kind) {
  switch (kind) {
    case TaskKind::One: return QStringLiteral("один верный");
    case TaskKind::Many: return QStringLiteral("несколько верных");
    case TaskKind::Sequence: return QStringLiteral("последовательность");
    case TaskKind::Match: return QStringLiteral("соответствие");
    case TaskKind::Text: return QStringLiteral("текстовый фрагмент");
    case TaskKind::None: break;
  }
  return QStringLiteral("не распознано");
}

// Any document error gives 1, even when an earlier document had only left-out tasks. 2 requires
// strict mode and some left-out task; without strict, left-out tasks still exit 0.
int BatchOutcome::exitCode() const {
  bool unrecognised = false;
  for (const auto& d : documents) {
    if (!d.error.isEmpty()) return 1;
    unrecognised = unrecognised || d.leftOut > 0;
  }
  return unrecognised && strict ? 2 : 0;
}

namespace {

QString TaskLineText(const TaskLine& line) { return QStringLiteral("  %1: %2").arg(line.title, line.text); }

// <out>/<name>.packbase, with a number added when two inputs share a name.
QString OutputName(const QString& folder, const QString& input, QStringList& taken) {
  const QString stem = QFileInfo(input).completeBaseName();
  QString name = stem + QStringLiteral(".packbase");
  // Names are compared case-insensitively, so "Test.docx" and "test.odt" become test.packbase and
  // test-2.packbase. taken collects names across the whole batch, not files already on disk.
  for (int k = 2; taken.contains(name, Qt::CaseInsensitive); ++k)
    name = QStringLiteral("%1-%2.packbase").arg(stem).arg(k);
  taken << name;
  return QDir(folder).filePath(name);
}

}  // namespace

QString BatchOutcome::report() const {
  QString out;
  for (const auto& d : documents) {
    out += QStringLiteral("Документ: ") + QDir::toNativeSeparators(d.input) + QLatin1Char('\n');
    if (!d.error.isEmpty()) out += QStringLiteral("Ошибка: ") + d.error + QLatin1Char('\n');
    // No packbase and no error means the save was skipped. The --strict message appears unless the
    // run was analysis-only.
    if (!d.packbase.isEmpty())
      out += QStringLiteral("База заданий: ") + QDir::toNativeSeparators(d.packbase) + QLatin1Char('\n');
    else if (d.error.isEmpty() && !analyseOnly)
      out += QStringLiteral("База заданий не записана: есть нераспознанные задания (--strict)\n");
    // Task lists appear whenever analysis ran; an import failure (an error, no questions, nothing
    // left out) shows only the error.
    if (d.error.isEmpty() || d.questions > 0 || d.leftOut > 0) {
      out += QStringLiteral("Количество заданий: %1\n").arg(d.questions);
      for (const QString& k : d.kindCounts) out += QStringLiteral("  ") + k + QLatin1Char('\n');
      for (const auto& t : d.recognised) out += TaskLineText(t) + QLatin1Char('\n');
    }
    if (d.leftOut > 0) {
      out += QStringLiteral("Нераспознанных заданий: %1\n").arg(d.leftOut);
      for (const auto& t : d.unrecognised) out += TaskLineText(t) + QLatin1Char('\n');
    }
    if (!d.warnings.empty()) {
      out += QStringLiteral("Проверьте:\n");
      for (const auto& t : d.warnings) out += TaskLineText(t) + QLatin1Char('\n');
    }
    out += QLatin1Char('\n');
  }
  return out;
}

BatchOutcome ConvertDocuments(const BatchOptions& options,
                              const std::function<void(int, int, const QString&)>& progress) {
  BatchOutcome outcome;
  outcome.strict = options.strict;
  outcome.analyseOnly = options.analyseOnly;
  DocumentImporter importer(options.office);
  // Called before the import so a caller can show the total before the slow office run.
  if (progress) progress(0, static_cast<int>(options.inputs.size()), QString());
  std::vector<ImportedDocument> imported = importer.importFiles(options.inputs);
  // A single working folder for the whole batch; each base's pictures go into its own per-id
  // subfolder.
  const WorkFolder work;
  QStringList taken;
  const int n = static_cast<int>(imported.size());
  for (int k = 0; k < n; ++k) {
    ImportedDocument& in = imported[static_cast<std::size_t>(k)];
    DocumentOutcome d;
    d.input = in.file;
    if (progress) progress(k + 1, n, in.file);
    if (!in.document) {
      d.error = in.error;
      outcome.documents.push_back(std::move(d));
      continue;
    }
    TQuestionBase base;
    base.SetInfo(options.subject.toStdString(), options.theme.toStdString(), options.password.toStdString(), 0);
    base.FInfo.author = options.author.toStdString();
    AnalysisOptions analysis;
    analysis.emphasisMarks = options.markEmphasis;
    // Pictures are extracted into the base's folder inside the work folder, where SaveBase later
    // packs them from.
    const AnalysisResult r = AnalyseDocument(*in.document, work.baseFolder(base), base, {}, analysis);
    d.questions = base.QuestionsCount();
    d.leftOut = static_cast<int>(r.unrecognised.size());
    const QString raw = in.document->toRawText();
    // Import notes become warnings with number 0 and the title "документ".
    for (const QString& note : in.notes) d.warnings.push_back({0, QStringLiteral("документ"), note});
    for (const ParsedTask& t : r.listing.tasks) {
      const QString title = TaskTitle(t, raw);
      if (t.recognised()) d.recognised.push_back({t.number, title, KindLabel(t.kind)});
      // A blocking issue lists the task as unrecognised and any other issue as a warning, so a
      // recognised task can also appear among the warnings.
      for (const TaskIssue& issue : t.issues)
        (issue.blocking ? d.unrecognised : d.warnings).push_back({t.number, title, issue.reason});
    }
    // Fixed order for the kind summary, and kinds with no tasks are omitted: 3 One tasks and 1
    // Text task give "3 - один верный" and "1 - текстовый фрагмент".
    for (TaskKind kind : {TaskKind::One, TaskKind::Many, TaskKind::Match, TaskKind::Sequence, TaskKind::Text}) {
      int count = 0;
      for (const ParsedTask& t : r.listing.tasks) count += t.recognised() && t.kind == kind ? 1 : 0;
      if (count > 0) d.kindCounts << QStringLiteral("%1 - %2").arg(count).arg(KindLabel(kind));
    }
    if (r.listing.tasks.empty()) {
      d.error = kNoTasksMessage;
      // Line breaks in the shared message are flattened so the report keeps it on one line.
      d.error.replace(QLatin1String("\r\n"), QLatin1String(" "));
    } else if (base.QuestionsCount() == 0) {
      d.error = QStringLiteral("ни одно задание не распознано, база не записана");
    } else if (!options.analyseOnly && !(options.strict && !r.unrecognised.empty())) {
      const QString target = OutputName(options.outFolder, in.file, taken);
      QString error;
      // OutputName has already reserved the name even when this document then fails, so a later
      // input with the same stem gets the next number.
      if (QFileInfo::exists(target) && !options.overwrite)
        d.error = QStringLiteral("файл %1 уже есть (в нём могут быть правки, сделанные в мастере) и не заменён; "
                                 "чтобы заменить его, добавьте --overwrite")
                      .arg(QDir::toNativeSeparators(target));
      else if (SaveBase(base, work, target, &error)) d.packbase = target;
      else d.error = error;
    }
    outcome.documents.push_back(std::move(d));
  }
  return outcome;
}

}  // namespace lumora::converter
