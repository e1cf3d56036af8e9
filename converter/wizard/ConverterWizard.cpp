/*
 * The main window of a four-step wizard (start, properties, task text, preview), whose page
 * objects share one session_ holding the current base and its state. setStep moves to a step only
 * when the page being left and the page being entered both agree. It then sets the footer buttons,
 * step strip and header from the new page. Texts come from lang_ through the global UiText lookup,
 * which the constructor installs and the destructor removes. Word-processor imports run on a
 * worker thread under a nested event loop so the window keeps painting and can cancel, and
 * creating, opening and closing ask before dropping unsaved work.
 */
#include "converter/wizard/ConverterWizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QActionGroup>
#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QMenu>
#include <QMenuBar>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "converter/RichText.h"
#include "converter/TaskAnalysis.h"
#include "converter/UiTexts.h"
#include "converter/widgets/ReportPanel.h"
#include "converter/wizard/PreviewPage.h"
#include "converter/wizard/PropertiesPage.h"
#include "converter/wizard/ProposedFileName.h"
#include "converter/wizard/StartPage.h"
#include "converter/wizard/TeachersGuide.h"
#include "converter/wizard/TextPage.h"
#include "converter/wizard/QtTranslation.h"
#include "converter/wizard/WizardPrompts.h"
#include "core/BaseFiles.h"
#include "core/QuestionBase.h"

namespace lumora::converter {

namespace {

// One version everywhere: the build's, as --version says.
QString Caption() {
  // LUMORA_VERSION is a build macro; the translated caption keeps a %1 for it.
  return UiText("capWizard", QStringLiteral("Конвертер LUMORA (Версия %1)")).arg(QStringLiteral(LUMORA_VERSION));
}
// Every kind the import reads.
QString WordFilter() {
  // The file dialog also lists .txt, which IsImportableDocument does not count when a file is
  // dropped.
  return UiText("fltDocuments", QStringLiteral("Документы")) + QStringLiteral(" (*.doc *.docx *.rtf *.odt *.txt)");
}

// Converts to std::string for the core file functions such as DeleteFolder.
std::string Std(const QString& s) { return s.toStdString(); }

}  // namespace

ConverterWizard::ConverterWizard(WizardPrompts& prompts, const QString& langFile, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts), session_(prompts) {
  prompts_.setParent(this);
  // The language file is loaded before the lookup is installed, so that UiText calls from here on
  // can find its texts.
  lang_.load(langFile);
  SetUiTextLookup([this](const QString& key) { return lang_.text(key); });
  lang_.setLanguage(RememberedLanguage());
  // Qt's own dialogs and buttons follow the remembered language.
  InstallQtTranslation(lang_.language());
  session_.language = lang_.language();
  buildUi();
  // The progress callbacks use pbConvert_, so they are set only after buildUi has created it.
  session_.progress.show = [this](const QString& text, int percent) { showProgress(text, percent); };
  session_.progress.setPercent = [this](int percent) { pbConvert_->setValue(percent); };
  session_.progress.hide = [this] { hideProgress(); };
  // The preview reads the editor's document itself, so it sees the text as edited.
  preview_->setSource(text_->editor().document());
  createBase();
  resetCaption();
  resize(800, 600);
  setMinimumSize(640, 480);
  // Centres the window on the primary screen's free area; without a screen it stays where Qt puts
  // it.
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Texts are set before the first step is shown; setStep then replaces Next's text with the
  // page's footer text.
  updateLangStrings();
  setStep(1);
}

// The lookup lambda captures this, so it is removed before lang_ is destroyed.
ConverterWizard::~ConverterWizard() { SetUiTextLookup({}); }

// ---------------------------------------------------------------- layout

void ConverterWizard::buildUi() {
  auto* central = new QWidget(this);
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* strip = new QWidget(central);
  strip->setObjectName(QStringLiteral("pnlSteps"));
  strip->setFixedWidth(170);
  strip->setStyleSheet(QStringLiteral("#pnlSteps { background: #dfe6ea; }"));
  auto* stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(8, 16, 8, 16);
  // Labels 0 to 3 stand for steps 1 to 4.
  for (int i = 0; i < 4; ++i) {
    lbStep_[i] = new QLabel(strip);
    lbStep_[i]->setObjectName(QStringLiteral("lbStep%1").arg(i));
    lbStep_[i]->setMinimumHeight(64);
    lbStep_[i]->setWordWrap(true);
    lbStep_[i]->setAlignment(Qt::AlignCenter);
    stripLayout->addWidget(lbStep_[i]);
  }
  stripLayout->addStretch();
  outer->addWidget(strip);

  auto* right = new QVBoxLayout;
  right->setContentsMargins(12, 12, 12, 12);
  auto* header = new QHBoxLayout;
  lbHeaderIcon_ = new QLabel(central);
  lbHeaderIcon_->setObjectName(QStringLiteral("lbHeaderIcon"));
  lbHeaderIcon_->setFixedSize(48, 48);
  lbHeader_ = new QLabel(central);
  lbHeader_->setObjectName(QStringLiteral("lbHeader"));
  lbHeader_->setWordWrap(true);
  lbHeader_->setStyleSheet(QStringLiteral("font-weight: bold; color: rgb(3, 112, 166);"));
  header->addWidget(lbHeaderIcon_);
  header->addWidget(lbHeader_, 1);
  right->addLayout(header);

  pnlProcess_ = new QWidget(central);
  pnlProcess_->setObjectName(QStringLiteral("pnlProcess"));
  auto* processLayout = new QVBoxLayout(pnlProcess_);
  lbProcess_ = new QLabel(pnlProcess_);
  lbProcess_->setObjectName(QStringLiteral("lbProcess"));
  pbConvert_ = new QProgressBar(pnlProcess_);
  pbConvert_->setObjectName(QStringLiteral("pbConvert"));
  pbConvert_->setRange(0, 100);
  processLayout->addWidget(lbProcess_);
  processLayout->addWidget(pbConvert_);
  btnCancelImport_ = new QPushButton(QStringLiteral("Отмена"), pnlProcess_);
  btnCancelImport_->setObjectName(QStringLiteral("btnCancelImport"));
  btnCancelImport_->hide();
  processLayout->addWidget(btnCancelImport_, 0, Qt::AlignRight);
  // This only sets the flag; the importer's cancel check reads it from the worker thread.
  connect(btnCancelImport_, &QPushButton::clicked, this, [this] { importCancelled_ = true; });
  pnlProcess_->hide();
  right->addWidget(pnlProcess_);

  pages_ = new QStackedWidget(central);
  pages_->setObjectName(QStringLiteral("pages"));
  start_ = new StartPage(pages_);
  properties_ = new PropertiesPage(pages_);
  text_ = new TextPage(pages_);
  preview_ = new PreviewPage(pages_);
  // The page order in the stack equals the step order, so step n is at index n - 1, as setStep and
  // page() rely on.
  for (QWidget* page : std::initializer_list<QWidget*>{start_, properties_, text_, preview_}) pages_->addWidget(page);
  right->addWidget(pages_, 1);

  auto* footer = new QHBoxLayout;
  btnInBrowser_ = new QPushButton(QStringLiteral("Открыть в браузере"), central);
  btnInBrowser_->setObjectName(QStringLiteral("btnInBrowser"));
  btnPrior_ = new QPushButton(QStringLiteral("Назад"), central);
  btnPrior_->setObjectName(QStringLiteral("btnPrior"));
  btnNext_ = new QPushButton(QStringLiteral("Далее"), central);
  btnNext_->setObjectName(QStringLiteral("btnNext"));
  btnNext_->setDefault(true);
  btnHelp_ = new QPushButton(QStringLiteral("Справка"), central);
  btnHelp_->setObjectName(QStringLiteral("btnHelp"));
  footer->addWidget(btnHelp_);
  footer->addWidget(btnInBrowser_);
  footer->addStretch();
  footer->addWidget(btnPrior_);
  footer->addWidget(btnNext_);
  right->addLayout(footer);
  outer->addLayout(right, 1);
  setCentralWidget(central);

  connect(btnNext_, &QPushButton::clicked, this, &ConverterWizard::nextClicked);
  connect(btnPrior_, &QPushButton::clicked, this, &ConverterWizard::priorClicked);
  connect(btnInBrowser_, &QPushButton::clicked, this, &ConverterWizard::inBrowserClicked);
  connect(btnHelp_, &QPushButton::clicked, this, &ConverterWizard::helpClicked);

  connect(start_, &StartPage::createRequested, this, &ConverterWizard::createClicked);
  connect(start_, &StartPage::openRequested, this, &ConverterWizard::openClicked);
  connect(start_, &StartPage::languageChosen, this, &ConverterWizard::chooseLanguage);

  // The language menu; its title names itself in all three languages, so
  // that a teacher finds it whatever language is shown.
  QMenu* languages = menuBar()->addMenu(QStringLiteral("Язык / Тіл / Language"));
  languages->setObjectName(QStringLiteral("mnuLanguage"));
  auto* group = new QActionGroup(languages);
  // Each language by its own name.
  const QStringList names = {QStringLiteral("Русский"), QStringLiteral("Қазақша"), QStringLiteral("English")};
  // Index i is the language number passed to chooseLanguage and held by lang_; the action group
  // keeps a single action checked.
  for (int i = 0; i < names.size(); ++i) {
    QAction* action = languages->addAction(names[i]);
    action->setObjectName(QStringLiteral("actLanguage%1").arg(i));
    action->setCheckable(true);
    action->setChecked(i == lang_.language());
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, i] { chooseLanguage(i); });
  }
  connect(properties_, &PropertiesPage::changed, this, [this] {
    // Only the properties step decides Next from these fields.
    if (currentStep_ == 2) refreshNext();
  });
  // A main window has no default button of its own: Enter in a field is "Далее".
  connect(properties_, &PropertiesPage::submitted, this, [this] {
    if (currentStep_ == 2 && btnNext_->isEnabled()) nextClicked();
  });
  connect(text_, &TextPage::edited, this, &ConverterWizard::textEdited);
  connect(text_, &TextPage::documentDropped, this, [this](const QString& file) { importDocument(file); });
  connect(text_, &TextPage::openDocumentRequested, this, [this] {
    const QString file = prompts_.openFile(WordFilter());
    if (!file.isEmpty()) importDocument(file);
  });
  connect(preview_, &PreviewPage::paragraphChosen, this, &ConverterWizard::showParagraph);
}

// ----------------------------------------------------------------- steps

void ConverterWizard::markStep(int step) {
  for (int i = 0; i < 4; ++i) {
    // Precondition: step is 1 to 4, since it indexes both the labels and the icons.
    const bool current = i == step - 1;
    lbStep_[i]->setStyleSheet(current ? QStringLiteral("color: rgb(3, 112, 166); font-weight: bold; "
                                                       "background: #ffffff; border-left: 4px solid rgb(3, 112, 166);")
                                      : QStringLiteral("color: rgb(73, 73, 73); background: transparent;"));
  }
  static const QStyle::StandardPixmap icons[] = {QStyle::SP_DialogOpenButton, QStyle::SP_FileDialogDetailedView,
                                                 QStyle::SP_FileDialogContentsView, QStyle::SP_DialogSaveButton};
  lbHeaderIcon_->setPixmap(style()->standardIcon(icons[step - 1]).pixmap(48, 48));
}

// Header keys are 0-based, so step 1 reads lbHeaderStep0.
void ConverterWizard::showHeader(int step) { lbHeader_->setText(lang_.text(QStringLiteral("lbHeaderStep%1").arg(step - 1))); }

WizardPage& ConverterWizard::page(int step) const {
  WizardPage* const pages[] = {start_, properties_, text_, preview_};
  // step must be 1 to 4, and the pages are listed in the same order as the stack.
  return *pages[step - 1];
}

bool ConverterWizard::setStep(int step) {
  if (step < 1 || step > 4) return false;
  // The page being left is told the target step and may refuse; staying on the same step skips
  // this.
  if (step != currentStep_ && !page(currentStep_).leave(session_, step)) return false;
  WizardPage& next = page(step);
  // If the new page refuses, nothing visible changes and currentStep_ stays as it was.
  if (!next.enter(session_)) return false;
  pages_->setCurrentIndex(step - 1);
  const WizardFooter footer = next.footer();
  btnPrior_->setVisible(footer.prior);
  btnNext_->setVisible(footer.next);
  btnInBrowser_->setVisible(footer.inBrowser);
  if (footer.next) btnNext_->setText(footer.nextText);
  // currentStep_ must change before refreshNext, which asks the current page whether Next is
  // allowed.
  currentStep_ = step;
  markStep(step);
  showHeader(step);
  refreshNext();
  // shown runs last, once the page is visible and its buttons are set.
  next.shown(session_);
  return true;
}

void ConverterWizard::refreshNext() { btnNext_->setEnabled(page(currentStep_).nextEnabled()); }

void ConverterWizard::textEdited() {
  session_.textChanged = true;
  if (currentStep_ == 3) refreshNext();
}

void ConverterWizard::nextClicked() {
  // On the preview step (4), Next acts as the save button.
  if (currentStep_ > 3) {
    save();
    return;
  }
  const int left = currentStep_;
  if (!setStep(left + 1)) return;
  // A Word import is offered only after moving from the properties step to an empty text step.
  if (left == 2 && text_->isEmpty() &&
      prompts_.question(UiText("msgOpenWord", QStringLiteral("Желаете открыть текст с заданиями из файла MS Word?")))) {
    const QString file = prompts_.openFile(WordFilter());
    if (!file.isEmpty()) importDocument(file);
  }
}

void ConverterWizard::priorClicked() {
  // Going back works only from steps 3 and 4, so this button never returns to the start page.
  if (currentStep_ > 2) setStep(currentStep_ - 1);
}

// -------------------------------------------------------------- analysis

void ConverterWizard::showProgress(const QString& text, int percent) {
  lbProcess_->setText(text);
  pbConvert_->setValue(percent);
  pnlProcess_->show();
  // Lets the label and bar repaint during long work without letting clicks or keys reach the
  // window.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ConverterWizard::hideProgress() { pnlProcess_->hide(); }

bool ConverterWizard::importDocument(const QString& file) {
  // A second import while one is running is refused with false.
  if (importing_) return false;
  importing_ = true;
  importCancelled_ = false;
  showProgress(UiText("prgOpening", QStringLiteral("Открытие документа: %1")).arg(QFileInfo(file).fileName()), 0);
  // A 0-0 range shows Qt's busy indicator; the range is set back to 0-100 afterwards.
  pbConvert_->setRange(0, 0);  // the office tells nothing of its progress: a busy bar
  btnCancelImport_->show();
  // The steps wait for the import; each control gets its own state back.
  std::vector<std::pair<QWidget*, bool>> held;
  // Each control's enabled state is recorded before it is disabled, so a control that was already
  // off stays off afterwards.
  for (QWidget* w : std::initializer_list<QWidget*>{btnNext_, btnPrior_, btnInBrowser_, pages_}) {
    held.emplace_back(w, w->isEnabled());
    w->setEnabled(false);
  }
  // The importer polls this check; the flag is written on the GUI thread and read with load() on
  // the worker.
  session_.importer.setCancelCheck([this] { return importCancelled_.load(); });

  // The office works on a thread of its own, so that the window repaints
  // and "Отмена" is heard; it ends the office within a tenth of a second.
  std::vector<ImportedDocument> results;
  QThread* const mainThread = thread();
  QEventLoop loop;
  // results and file are captured by reference, and results is read only after worker->wait(),
  // once the thread has ended.
  QThread* worker = QThread::create([&] {
    // Documents made on the worker are moved to the GUI thread before the worker ends, since
    // objects keep the thread they were created on.
    results = session_.importer.importFiles({file});
    for (ImportedDocument& r : results)
      if (r.document) r.document->moveToThread(mainThread);
  });
  connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  // Runs events until the worker's finished signal quits the loop, so the window repaints and
  // Cancel can be clicked in the meantime.
  loop.exec();
  // wait() makes sure the thread has fully stopped before it is deleted.
  worker->wait();
  delete worker;

  session_.importer.setCancelCheck({});
  btnCancelImport_->hide();
  for (const auto& [w, enabled] : held) w->setEnabled(enabled);
  pbConvert_->setRange(0, 100);
  hideProgress();
  importing_ = false;
  // With no result, a cannot-load message names the file; a result without a document reports its
  // own error.
  if (results.empty() || !results.front().document) {
    prompts_.error(results.empty() ? CannotLoadText(file) : results.front().error);
    return false;
  }
  // Import notes are shown as one warning joined by CRLF, and the document is still inserted.
  if (!results.front().notes.isEmpty()) prompts_.warning(results.front().notes.join(QStringLiteral("\r\n")));
  text_->insertDocument(*results.front().document);
  return true;
}

// ------------------------------------------------------------ base files

void ConverterWizard::createBase() {
  // Replaces any previous base; its folder is created at once so pictures can be stored there.
  session_.base = std::make_unique<TQuestionBase>();
  QDir().mkpath(session_.work.baseFolder(*session_.base));
  preview_->showBase(session_, QString());
  preview_->clearReport();
}

void ConverterWizard::showParagraph(int paragraph) {
  // From the preview it first returns to the text step; if that move is refused, no paragraph is
  // selected.
  if (currentStep_ == 4) setStep(3);
  if (currentStep_ == 3) ReportPanel::selectParagraph(text_->editor(), paragraph);
}

void ConverterWizard::renewBase() {
  if (session_.base) {
    // The old base's folder and its jsc file are removed before a new base takes their place.
    DeleteFolder(Std(QDir::toNativeSeparators(session_.work.baseFolder(*session_.base))), false);
    QFile::remove(session_.work.jscFile(*session_.base));
  }
  createBase();
}

void ConverterWizard::clearFields() {
  properties_->clear();
  text_->editor().clear();
  // Setting textChanged makes the emptied text count as not analysed.
  session_.textChanged = true;
  session_.emphasisMarks = false;
}

void ConverterWizard::resetCaption() { setWindowTitle(Caption()); }

void ConverterWizard::createClicked() {
  // Declining the question leaves everything as it was.
  if (hasUnsavedWork() && !prompts_.question(UiText("msgDiscardChanges", QStringLiteral("Не сохранять изменения?")))) return;
  clearFields();
  renewBase();
  session_.editingBase = false;
  session_.baseFileName.clear();
  session_.basePassword.clear();
  resetCaption();
  setStep(2);
  // This is set after the step change, so the fresh empty base counts as saved.
  session_.saved = true;
}

void ConverterWizard::openClicked() {
  const QString file = prompts_.openFile(PackbaseFilter());
  if (file.isEmpty()) return;
  const QString previous = session_.baseFileName;
  session_.baseFileName = file;
  session_.basePassword.clear();
  const StartPage::Opened opened = openBase();
  // Only a successful open keeps the new file name.
  if (opened == StartPage::Opened::Yes) return;
  // Nothing was replaced: the base in hand stays as it was.
  session_.baseFileName = previous;
  // Broken gets a warning; every outcome other than Yes returns to the start page.
  if (opened == StartPage::Opened::Broken) prompts_.warning(UiText("msgBaseNotLoaded", QStringLiteral("Не удалось загрузить базу!")));
  setStep(1);
}

StartPage::Opened ConverterWizard::openBase() {
  // Callers put the file name and password into session_ before this call.
  const StartPage::Opened opened = StartPage::readBase(session_);
  if (opened != StartPage::Opened::Yes) return opened;
  setWindowTitle(UiText("capEditing", QStringLiteral("LUMORA (редактирование: %1)"))
                     .arg(QString::fromStdString(session_.base->FInfo.subject)));
  properties_->setFields(QString::fromStdString(session_.base->FInfo.subject), QString::fromStdString(session_.base->FInfo.theme),
                         QString::fromStdString(session_.base->FInfo.author), session_.basePassword);
  const QString pictures = session_.work.baseFolder(*session_.base);
  text_->editor().clear();
  // The base's pictures are read from its folder.
  LoadBaseText(*text_->editor().document(), *session_.base, pictures);
  preview_->showBase(session_, AnalysisSummary(*session_.base, pictures));
  preview_->clearReport();
  // The text now matches the base, so neither counts as unsaved work.
  session_.textChanged = false;
  session_.saved = true;
  setStep(2);
  return StartPage::Opened::Yes;
}

bool ConverterWizard::start(const QString& baseFile, const QString& password) {
  // With no file given, the wizard stays on its first step and start succeeds.
  if (baseFile.isEmpty()) return true;
  session_.baseFileName = baseFile;
  session_.basePassword = password;
  const StartPage::Opened opened = openBase();
  if (opened == StartPage::Opened::Yes) return true;
  if (opened == StartPage::Opened::Broken) prompts_.warning(UiText("msgBaseNotLoaded", QStringLiteral("Не удалось загрузить базу!")));
  // NotLoaded returns to the start page and still succeeds. Broken, after its warning, and any
  // other outcome except Yes return false.
  if (opened == StartPage::Opened::NotLoaded) {
    session_.baseFileName.clear();
    setStep(1);
    return true;
  }
  return false;
}

void ConverterWizard::save() {
  // afterSave runs only when the preview reports a successful save.
  if (preview_->save(session_)) afterSave();
}

void ConverterWizard::afterSave() {
  if (!prompts_.again(
          UiText("msgSavedContinue", QStringLiteral("Файл успешно сохранен! Желаете продолжить работу с программой?")))) {
    // Declining ends the program, and the window's closeEvent still runs.
    close();
    return;
  }
  // Otherwise a fresh base is prepared and the wizard returns to the start page.
  clearFields();
  renewBase();
  session_.editingBase = false;
  session_.baseFileName.clear();
  session_.basePassword.clear();
  resetCaption();
  setStep(1);
}

void ConverterWizard::inBrowserClicked() { preview_->showInBrowser(session_); }

void ConverterWizard::helpClicked() {
#ifdef LUMORA_GUIDE_SOURCE
  // The guide's source-tree path exists only when LUMORA_GUIDE_SOURCE is defined; otherwise
  // FindTeachersGuide gets an empty second path.
  const QString sourceGuide = QStringLiteral(LUMORA_GUIDE_SOURCE);
#else
  const QString sourceGuide;
#endif
  const QString guide = FindTeachersGuide(QCoreApplication::applicationDirPath(), sourceGuide);
  if (guide.isEmpty()) {
    prompts_.error(lang_.text(QStringLiteral("msgGuideMissing")));
    return;
  }
  // The error also names the guide's path in native separators.
  if (!prompts_.openInBrowser(guide))
    prompts_.error(lang_.text(QStringLiteral("msgGuideNotOpened")) + QStringLiteral("\r\n") +
                   QDir::toNativeSeparators(guide));
}

// --------------------------------------------------------------- closing

bool ConverterWizard::hasUnsavedWork() const {
  // Text typed but not analysed yet is work too.
  return !session_.saved || (session_.textChanged && !text_->isEmpty());
}

void ConverterWizard::closeEvent(QCloseEvent* event) {
  if (importing_) {
    // The import ends first (cancelled); the teacher closes again after it.
    importCancelled_ = true;
    event->ignore();
    return;
  }
  // Unsaved work needs confirmation; with nothing unsaved, the window closes at once.
  if (hasUnsavedWork() && !prompts_.again(UiText("msgConfirmExit", QStringLiteral("Вы действительно хотите выйти из программы?")))) {
    event->ignore();
    return;
  }
  event->accept();
}

// -------------------------------------------------------------- language

void ConverterWizard::chooseLanguage(int language) {
  // Both the menu and the start page call this, and the menu's check is set at the end so either
  // route leaves it matching.
  lang_.setLanguage(language);
  session_.language = language;
  RememberLanguage(language);
  // Qt's own strings follow the new language.
  InstallQtTranslation(language);
  updateLangStrings();
  // updateLangStrings does not set the header, so it is refreshed here.
  showHeader(currentStep_);
  if (auto* action = findChild<QAction*>(QStringLiteral("actLanguage%1").arg(language))) action->setChecked(true);
}

void ConverterWizard::updateLangStrings() {
  for (int i = 0; i < 4; ++i) lbStep_[i]->setText(lang_.text(QStringLiteral("lbStep%1").arg(i)));
  // On step 4, Next is the save button, so it gets the save text.
  btnNext_->setText(currentStep_ == 4 ? UiText("btnSave", QStringLiteral("Сохранить"))
                                      : lang_.text(QStringLiteral("btnNext")));
  // While editing, the title names the base's subject, so session_.base must exist then.
  if (session_.editingBase)
    setWindowTitle(UiText("capEditing", QStringLiteral("LUMORA (редактирование: %1)"))
                       .arg(QString::fromStdString(session_.base->FInfo.subject)));
  else
    resetCaption();
  btnPrior_->setText(lang_.text(QStringLiteral("btnPrior")));
  properties_->relabel(lang_);
  start_->relabel(lang_);
  btnInBrowser_->setText(lang_.text(QStringLiteral("btnInBrowser")));
  btnHelp_->setText(lang_.text(QStringLiteral("btnHelp")));
  btnCancelImport_->setText(lang_.text(QStringLiteral("btnCancelImport")));
  // The text page's open-document button is found by object name, and it is skipped if absent.
  if (auto* open = text_->findChild<QPushButton*>(QStringLiteral("btnOpenDocument")))
    open->setText(lang_.text(QStringLiteral("btnOpenDocument")));
}

}  // namespace lumora::converter
