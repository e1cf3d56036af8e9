#pragma once
// kvxConverter's main window: a four-step wizard (start, base details, task
// text, preview and save) that creates a question base or reopens one for
// editing, analyses the teacher's task text and saves the base as a
// password-protected ".packbase". The window is the frame (step strip,
// header, progress, Back/Next, language, help) and starts a new base or
// opens one (which fills several pages); each step's own logic is its
// page's (a WizardPage: the details' check, the analysis, saving), and the
// pages share a WizardSession.
#include <QMainWindow>
#include <QString>

#include <atomic>
#include <memory>

#include "converter/BaseSaver.h"
#include "converter/DocumentImport.h"
#include "converter/wizard/LanguageFile.h"
#include "converter/wizard/StartPage.h"
#include "converter/wizard/WizardSession.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;
class TQuestionBase;

namespace lumora::converter {

class PreviewPage;
class PropertiesPage;
class TextPage;
class WizardPage;
class WizardPrompts;

class ConverterWizard : public QMainWindow {
  Q_OBJECT
 public:
  // langFile: the language file beside the program.
  ConverterWizard(WizardPrompts& prompts, const QString& langFile, QWidget* parent = nullptr);
  ~ConverterWizard() override;

  // Opens the base named on the command line (when given). false when the
  // program is to end instead of showing the window (password prompt
  // cancelled, base not readable).
  bool start(const QString& baseFile, const QString& password);

  void setOfficeSettings(const OfficeSettings& settings) { session_.importer = DocumentImporter(settings); }

  int currentStep() const { return currentStep_; }
  bool isSaved() const { return session_.saved; }
  bool isEditingBase() const { return session_.editingBase; }
  bool hasUnsavedWork() const;
  const TQuestionBase& base() const { return *session_.base; }
  const QString& baseFileName() const { return session_.baseFileName; }
  const LanguageFile& languages() const { return lang_; }
  // The private working folder, removed with everything in it when the window goes.
  QString workFolder() const { return session_.work.path(); }

 public slots:
  void nextClicked();
  void priorClicked();
  void createClicked();
  void openClicked();
  void inBrowserClicked();
  // Opens the teachers' guide with the system's viewer, or says it is missing.
  void helpClicked();
  // Puts a document's text into the editor (the word-processor import): in
  // place of an empty text, else at the caret, so nothing typed is lost.
  bool importDocument(const QString& file);
  // Back to the task text with that paragraph selected (from the report).
  void showParagraph(int paragraph);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildUi();

  bool setStep(int step);
  WizardPage& page(int step) const;
  // The next button's state as the current page has it.
  void refreshNext();
  // The base file named in the session, shown in the pages for editing.
  StartPage::Opened openBase();
  void save();
  void afterSave();
  void clearFields();
  void createBase();
  void renewBase();
  void textEdited();
  void markStep(int step);
  void showHeader(int step);
  void showProgress(const QString& text, int percent);
  void hideProgress();
  void updateLangStrings();
  // Shows the wizard in that language (and Qt's dialogs with it), remembered.
  void chooseLanguage(int language);
  void resetCaption();

  WizardPrompts& prompts_;
  LanguageFile lang_;
  WizardSession session_;

  int currentStep_ = 1;
  bool importing_ = false;
  std::atomic<bool> importCancelled_{false};

  // The frame: step strip, header, progress and footer around the pages.
  QLabel* lbStep_[4] = {};
  QLabel* lbHeaderIcon_ = nullptr;
  QLabel* lbHeader_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* pnlProcess_ = nullptr;
  QLabel* lbProcess_ = nullptr;
  QProgressBar* pbConvert_ = nullptr;
  QPushButton* btnPrior_ = nullptr;
  QPushButton* btnNext_ = nullptr;
  QPushButton* btnInBrowser_ = nullptr;
  QPushButton* btnHelp_ = nullptr;
  QPushButton* btnCancelImport_ = nullptr;  // shown while a document is imported

  StartPage* start_ = nullptr;
  PropertiesPage* properties_ = nullptr;
  TextPage* text_ = nullptr;
  PreviewPage* preview_ = nullptr;
};

}  // namespace lumora::converter
