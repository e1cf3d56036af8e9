/*
 * Turns an analysis result into report lines and shows them in a list beside the editor.
 * ReportEntries walks the listing's tasks in order and sorts each task's issues by paragraph. A
 * left-out task without issues gets one entry of its own, and each entry holds the paragraph text
 * cut from the raw document. setReport rebuilds entries_, the summary and the list items together.
 * Each item carries its paragraph number, which choose emits and which selectParagraph turns back
 * into a selection in the editor.
 */
#include "converter/widgets/ReportPanel.h"

#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace lumora::converter {

namespace {

constexpr int kParagraphRole = Qt::UserRole;
constexpr int kShownCharacters = 80;

// Empty when ParagraphRange finds no such paragraph. Embedded objects are shown as a word, so a
// paragraph holding only a picture still reads as something.
QString ParagraphText(const QString& raw, int paragraph) {
  const auto range = ParagraphRange(raw, paragraph);
  if (!range) return {};
  QString text = raw.mid(range->start, range->end - range->start);
  text.replace(QChar::ObjectReplacementCharacter, QStringLiteral("[рисунок]"));
  return text.trimmed();
}

}  // namespace

std::vector<ReportEntry> ReportEntries(const AnalysisResult& result, const QString& raw) {
  std::vector<ReportEntry> entries;
  const auto& tasks = result.listing.tasks;
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const ParsedTask& task = tasks[t];
    // unrecognised holds task positions in the listing, which are compared here with t.
    const bool leftOut =
        std::find(result.unrecognised.begin(), result.unrecognised.end(), static_cast<int>(t)) != result.unrecognised.end();
    std::vector<TaskIssue> issues = task.issues;
    // stable_sort keeps the issues of one paragraph in the order they were given.
    std::stable_sort(issues.begin(), issues.end(),
                     [](const TaskIssue& a, const TaskIssue& b) { return a.paragraph < b.paragraph; });
    if (leftOut && issues.empty()) issues.push_back({task.paragraph, QStringLiteral("задание не распознано"), true});
    for (const TaskIssue& issue : issues)
      entries.push_back(
          {task.number, task.written, issue.paragraph, issue.reason, leftOut, ParagraphText(raw, issue.paragraph)});
  }
  return entries;
}

ReportPanel::ReportPanel(QWidget* parent)
    : QWidget(parent), summary_(new QLabel(this)), list_(new QListWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  summary_->setWordWrap(true);
  list_->setWordWrap(true);
  list_->setAlternatingRowColors(true);
  layout->addWidget(summary_);
  layout->addWidget(list_, 1);
  // Both a click and activation, such as pressing Enter, emit the item's paragraph.
  connect(list_, &QListWidget::itemClicked, this, &ReportPanel::choose);
  connect(list_, &QListWidget::itemActivated, this, &ReportPanel::choose);
  clear();
}

void ReportPanel::clear() {
  entries_.clear();
  list_->clear();
  summary_->clear();
}

QString ReportPanel::summary() const { return summary_->text(); }

void ReportPanel::setReport(const AnalysisResult& result, const QTextDocument& analysed) {
  clear();
  entries_ = ReportEntries(result, analysed.toRawText());
  // leftOut counts unrecognised tasks, while remarks counts the entries of tasks that went into
  // the base. A left-out task with three issues therefore adds one to the first count and nothing
  // to the second.
  const int leftOut = static_cast<int>(result.unrecognised.size());
  const int remarks = static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(), [](const ReportEntry& e) { return !e.leftOut; }));
  if (result.listing.tasks.empty())
    summary_->setText(QStringLiteral("Задания не найдены."));
  else if (entries_.empty())
    summary_->setText(QStringLiteral("Все задания распознаны."));
  else
    summary_->setText(QStringLiteral("Нераспознанных заданий: %1. Замечаний: %2.").arg(leftOut).arg(remarks));

  const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
  const QIcon information = style()->standardIcon(QStyle::SP_MessageBoxInformation);
  for (const ReportEntry& e : entries_) {
    QString shown = e.text;
    // Longer texts keep 79 characters plus an ellipsis, 80 in all; the tooltip keeps the full
    // text.
    if (shown.size() > kShownCharacters) shown = shown.left(kShownCharacters - 1) + QChar(0x2026);
    // The task as the teacher finds it: its number, and the paragraph's own words.
    QString task = QStringLiteral("Задание %1").arg(e.task);
    // The written number is added only when the text gave one and it differs, as in "Задание 3 (в
    // документе 5.)".
    if (e.written != 0 && e.written != e.task) task += QStringLiteral(" (в документе %1.)").arg(e.written);
    auto* item = new QListWidgetItem(e.leftOut ? warning : information,
                                     QStringLiteral("%1: %2\n«%3»").arg(task, e.reason, shown), list_);
    item->setData(kParagraphRole, e.paragraph);
    item->setToolTip(e.text);
  }
}

void ReportPanel::choose(QListWidgetItem* item) {
  if (item) emit paragraphChosen(item->data(kParagraphRole).toInt());
}

// The cursor runs from the start of the range to its end, so the whole paragraph is selected.
// Paragraphs are counted by the same ParagraphRange that cut the report's texts.
bool ReportPanel::selectParagraph(QTextEdit& editor, int paragraph) {
  const auto range = ParagraphRange(editor.document()->toRawText(), paragraph);
  if (!range) return false;
  QTextCursor c(editor.document());
  c.setPosition(range->start);
  c.setPosition(range->end, QTextCursor::KeepAnchor);
  editor.setTextCursor(c);
  editor.ensureCursorVisible();
  return true;
}

}  // namespace lumora::converter
