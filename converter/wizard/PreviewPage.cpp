/*
 * Runs the analysis of the task text into the session's base, shows the outcome and saves it.
 * enter re-analyses only when session.textChanged is set, then copies the details into the base.
 * analyse reads source_ through AnalyseDocument, then showBase lists the questions and setReport
 * fills the report. save writes a new base through SaveBase or an opened one through
 * SaveOpenedBase. setSource must come before an analysis, since analyse dereferences source_.
 */
#include "converter/wizard/PreviewPage.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "converter/widgets/QuestionPreview.h"
#include "converter/widgets/ReportPanel.h"
#include "converter/TaskAnalysis.h"
#include "converter/UiTexts.h"
#include "converter/wizard/ProposedFileName.h"
#include "converter/wizard/WizardPrompts.h"
#include "converter/wizard/WizardSession.h"
#include "core/QuestionBase.h"

namespace lumora::converter {

WizardFooter PreviewPage::footer() const {
  WizardFooter f;
  f.prior = true;
  f.next = true;
  f.inBrowser = true;
  f.nextText = UiText("btnSave", QStringLiteral("Сохранить"));
  return f;
}

// A new base asks for a file name proposed from the trimmed subject; cancelling returns false and
// leaves session.saved untouched.
bool PreviewPage::save(WizardSession& session) {
  QString error;
  bool ok = false;
  if (!session.editingBase) {
    QString file = session.prompts.saveFile(ProposedFileName(session.details.subject.trimmed()), PackbaseFilter(),
                                            QStringLiteral("packbase"));
    if (file.isEmpty()) return false;
    // Only a name with no suffix gets ".packbase": "Algebra" becomes "Algebra.packbase", while
    // "Algebra.v2" is kept.
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".packbase");
    // Set before the save attempt, so a failed save still leaves baseFileName naming the chosen
    // file.
    session.baseFileName = file;
    ok = SaveBase(*session.base, session.work, file, &error);
  } else {
    if (!session.prompts.again(UiText("msgConfirmSave", QStringLiteral("Вы действительно хотите сохранить изменения?"))))
      return false;
    ok = SaveOpenedBase(*session.base, session.work, session.baseFileName, &error);
  }
  session.saved = ok;
  // A specific message from the saver is preferred over the generic one.
  if (!ok) session.prompts.error(error.isEmpty() ? UiText("msgSaveFailed", kSaveFailedMessage) : error);
  return ok;
}

void PreviewPage::showInBrowser(WizardSession& session) {
  // An empty path means the page could not be written and is reported with the save-failure text.
  const QString file = WriteViewHtml(*session.base, session.work);
  if (file.isEmpty()) {
    session.prompts.error(UiText("msgSaveFailed", kSaveFailedMessage));
    return;
  }
  session.prompts.openInBrowser(file);
}

void PreviewPage::showBase(WizardSession& session, const QString& summaryHtml) {
  showAnalysis(*session.base, summaryHtml, session.work.baseFolder(*session.base));
}

bool PreviewPage::enter(WizardSession& session) {
  // Unchanged text skips re-analysis; the base's details are refreshed below before ok is checked,
  // so even a failed analysis leaves the new subject, theme, password and author in the base.
  const bool ok = session.textChanged ? analyse(session) : true;
  const BaseDetails& d = session.details;
  session.base->SetInfo(d.subject.toStdString(), d.theme.toStdString(), d.password.toStdString(), session.language);
  session.base->FInfo.author = d.author.toStdString();
  // On failure textChanged stays set, so the next Next analyses again.
  if (!ok) return false;
  session.saved = false;
  session.textChanged = false;
  return true;
}

bool PreviewPage::analyse(WizardSession& session) {
  session.progress.show(UiText("prgAnalysing", QStringLiteral("Обработка текста...")), 0);
  bool ok = false;
  try {
    const QString pictures = session.work.baseFolder(*session.base);
    // The picture folder must exist before the analysis writes images into it.
    QDir().mkpath(pictures);
    // A lambda so the same analysis can run twice; it reads session.emphasisMarks at each call.
    const auto run = [&] {
      AnalysisOptions options;
      options.emphasisMarks = session.emphasisMarks;
      return AnalyseDocument(
          *source_, pictures, *session.base,
          [&session](int task, int end, int length) {
            session.progress.show(UiText("prgTask", QStringLiteral("Обработка: Задание %1")).arg(task),
                                  length > 0 ? end * 100 / length : 0);
          },
          options);
    };
    AnalysisResult result = run();
    // A right answer shown in bold (or italics, underline, colour) instead of
    // "*" is the commonest habit; asked once per base.
    if (result.emphasisOffers > 0 && !session.emphasisMarks &&
        session.prompts.question(EmphasisQuestion(result.emphasisOffers))) {
      session.emphasisMarks = true;
      // The second run's result replaces the first one entirely.
      result = run();
    }
    session.progress.setPercent(100);
    // No tasks: warning, ok stays false. Unrecognised tasks: the teacher's answer decides.
    // Otherwise ok.
    if (result.added == 0) {
      session.prompts.warning(UiText("msgNoTasks", kNoTasksMessage));
    } else if (!result.unrecognised.empty()) {
      ok = session.prompts.question(UnrecognisedQuestion(static_cast<int>(result.unrecognised.size())));
    } else {
      ok = true;
    }
    // The summary and report are shown in every outcome that does not throw, so the teacher can
    // see why the wizard stays on the text.
    showBase(session, result.summaryHtml);
    setReport(result, *source_);
  } catch (...) {
    session.prompts.error(UiText("msgAnalysisFailed", QStringLiteral("Неизвестная ошибка при анализе заданий")));
    ok = false;
  }
  session.progress.hide();
  return ok;
}

PreviewPage::PreviewPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlPreview"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  wbView_ = new QTextBrowser(split);
  wbView_->setObjectName(QStringLiteral("wbView"));
  wbView_->setOpenLinks(false);

  // Beside the summary: one question as the pupil will see it, and the tasks
  // that were left out or have remarks.
  auto* side = new QSplitter(Qt::Vertical, split);
  auto* questionBox = new QWidget(side);
  auto* questionLayout = new QVBoxLayout(questionBox);
  questionLayout->setContentsMargins(0, 0, 0, 0);
  cbQuestion_ = new QComboBox(questionBox);
  cbQuestion_->setObjectName(QStringLiteral("cbQuestion"));
  questionPreview_ = new QuestionPreview(questionBox);
  questionPreview_->setObjectName(QStringLiteral("questionPreview"));
  questionLayout->addWidget(cbQuestion_);
  questionLayout->addWidget(questionPreview_, 1);
  report_ = new ReportPanel(side);
  report_->setObjectName(QStringLiteral("reportPanel"));
  // Width shared 3:2 between the summary and the side column.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  layout->addWidget(split);
  connect(cbQuestion_, &QComboBox::currentIndexChanged, this, &PreviewPage::showQuestion);
  connect(report_, &ReportPanel::paragraphChosen, this, &PreviewPage::paragraphChosen);
}

void PreviewPage::showAnalysis(const TQuestionBase& base, const QString& summaryHtml, const QString& pictureFolder) {
  base_ = &base;
  wbView_->setHtml(summaryHtml);
  questionPreview_->setPictureFolder(pictureFolder);
  // Signals are blocked while the list is refilled, so clear and addItem do not call showQuestion
  // on a half-built list; one explicit call follows.
  const QSignalBlocker quiet(cbQuestion_);
  cbQuestion_->clear();
  for (int i = 0; i < base.QuestionsCount(); ++i) {
    QString text = QTextDocumentFragment::fromHtml(QString::fromStdString(base.GetQuestion(i)->FQuestion))
                       .toPlainText()
                       .simplified();
    // A 75-character question becomes its first 59 characters plus an ellipsis, 60 in all.
    if (text.size() > 60) text = text.left(59) + QChar(0x2026);
    cbQuestion_->addItem(QStringLiteral("%1. %2").arg(i + 1).arg(text));
  }
  // An empty base passes -1.
  showQuestion(base.QuestionsCount() > 0 ? 0 : -1);
}

void PreviewPage::setReport(const AnalysisResult& result, const QTextDocument& analysed) {
  report_->setReport(result, analysed);
}

void PreviewPage::clearReport() { report_->clear(); }

void PreviewPage::showQuestion(int index) {
  // The preview is cleared when no base has been shown yet or QuestionPreview::showQuestion
  // returns false.
  if (!base_ || !questionPreview_->showQuestion(*base_, index)) questionPreview_->clear();
}

}  // namespace lumora::converter
