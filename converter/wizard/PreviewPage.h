#pragma once
// The wizard's last page: the analysis summary, one question as the pupil
// will see it, and the report of tasks left out or remarked upon.
#include <QString>
#include <QWidget>

#include "converter/wizard/WizardPage.h"

class QComboBox;
class QTextBrowser;
class QTextDocument;
class TQuestionBase;

namespace lumora::converter {

struct AnalysisResult;
class QuestionPreview;
class ReportPanel;

class PreviewPage : public QWidget, public WizardPage {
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

  // The text the analysis reads (the text page's document).
  void setSource(QTextDocument* text) { source_ = text; }
  // The analysis of a changed text, then the base's details: the base is
  // then unsaved. False (staying on the text) when the analysis found no
  // task or the teacher wants to mend unrecognised ones first.
  bool enter(WizardSession& session) override;
  WizardFooter footer() const override;
  // The last page's Next: a new base saved where the teacher says, an opened
  // one over its file after a confirmation. True when it was saved.
  bool save(WizardSession& session);
  // The base as a web page in the system's browser.
  void showInBrowser(WizardSession& session);
  // The session's base with the summary of its last analysis.
  void showBase(WizardSession& session, const QString& summaryHtml);

 signals:
  // A report line was chosen: the paragraph it concerns.
  void paragraphChosen(int paragraph);

 private:
  void showQuestion(int index);
  bool analyse(WizardSession& session);

  QTextDocument* source_ = nullptr;

  const TQuestionBase* base_ = nullptr;
  QTextBrowser* wbView_ = nullptr;
  QComboBox* cbQuestion_ = nullptr;
  QuestionPreview* questionPreview_ = nullptr;
  ReportPanel* report_ = nullptr;
};

}  // namespace lumora::converter
