#pragma once
// The wizard's last page: the analysis summary, one question as the pupil
// will see it, and the report of tasks left out or remarked upon.
#include <QString>
#include <QWidget>

class QComboBox;
class QTextBrowser;
class QTextDocument;
class TQuestionBase;

namespace lumora::converter {

struct AnalysisResult;
class QuestionPreview;
class ReportPanel;

class PreviewPage : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPage(QWidget* parent = nullptr);

  // Shows the summary and lists base's questions for the pupil's view; the
  // page keeps the base until the next call. pictureFolder holds the files
  // of its "[img]" tags.
  void showAnalysis(const TQuestionBase& base, const QString& summaryHtml, const QString& pictureFolder);
  // analysed is the document the analysis ran on, as it left it.
  void setReport(const AnalysisResult& result, const QTextDocument& analysed);
  void clearReport();

 signals:
  // A report line was chosen: the paragraph it concerns.
  void paragraphChosen(int paragraph);

 private:
  void showQuestion(int index);

  const TQuestionBase* base_ = nullptr;
  QTextBrowser* wbView_ = nullptr;
  QComboBox* cbQuestion_ = nullptr;
  QuestionPreview* questionPreview_ = nullptr;
  ReportPanel* report_ = nullptr;
};

}  // namespace lumora::converter
