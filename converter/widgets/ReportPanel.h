#pragma once
// The analysis report beside the task editor: every task that was left
// out and every remark on the others, with the paragraph it concerns.
// Clicking a line names its paragraph; selectParagraph shows it in the
// editor.
#include <QString>
#include <QWidget>

#include <vector>

#include "converter/TaskAnalysis.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QTextDocument;
class QTextEdit;

namespace lumora::converter {

struct ReportEntry {
  int task = 0;          // the task's number (its place in the text)
  int written = 0;       // its number as the text writes it
  int paragraph = 0;     // 1-based, as the listing counts paragraphs
  QString reason;        // Russian, for the teacher
  bool leftOut = false;  // the task did not go into the base
  QString text;          // the paragraph's text, trimmed
};

// In text order; raw is the analysed (normalised) text.
std::vector<ReportEntry> ReportEntries(const AnalysisResult& result, const QString& raw);

class ReportPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ReportPanel(QWidget* parent = nullptr);

  // analysed is the document the analysis ran on, as it left it.
  void setReport(const AnalysisResult& result, const QTextDocument& analysed);
  void clear();

  const std::vector<ReportEntry>& entries() const { return entries_; }
  QListWidget* list() const { return list_; }
  QString summary() const;

  // Selects the paragraph (counted as the report counts) and scrolls to it;
  // false when the text has no such paragraph.
  static bool selectParagraph(QTextEdit& editor, int paragraph);

 signals:
  void paragraphChosen(int paragraph);

 private:
  void choose(QListWidgetItem* item);

  QLabel* summary_;
  QListWidget* list_;
  std::vector<ReportEntry> entries_;
};

}  // namespace lumora::converter
