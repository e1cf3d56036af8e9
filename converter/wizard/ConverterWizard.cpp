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
#include "converter/widgets/ReportPanel.h"
#include "converter/wizard/PreviewPage.h"
#include "converter/wizard/PropertiesPage.h"
#include "converter/wizard/ProposedFileName.h"
#include "converter/wizard/StartPage.h"
#include "converter/wizard/TextPage.h"
#include "converter/wizard/QtTranslation.h"
#include "converter/wizard/WizardPrompts.h"
#include "core/BaseFiles.h"
#include "core/QuestionBase.h"

namespace lumora::converter {

namespace {

// One version everywhere: the build's, as --version says.
const QString kCaption = QStringLiteral("Конвертер LUMORA (Версия " LUMORA_VERSION ")");
const QString kPackbaseFilter = QStringLiteral("База заданий KVX (*.packbase)");
// Every kind the import reads.
const QString kWordFilter = QStringLiteral("Документы (*.doc *.docx *.rtf *.odt *.txt)");

std::string Std(const QString& s) { return s.toStdString(); }

}  // namespace

ConverterWizard::ConverterWizard(WizardPrompts& prompts, const QString& langFile, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts) {
  prompts_.setParent(this);
  lang_.load(langFile);
  lang_.setLanguage(RememberedLanguage());
  InstallQtTranslation(lang_.language());
  buildUi();
  createBase();
  resetCaption();
  resize(800, 600);
  setMinimumSize(640, 480);
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  updateLangStrings();
  setStep(1);
}

ConverterWizard::~ConverterWizard() = default;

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
  connect(btnCancelImport_, &QPushButton::clicked, this, [this] { importCancelled_ = true; });
  pnlProcess_->hide();
  right->addWidget(pnlProcess_);

  pages_ = new QStackedWidget(central);
  pages_->setObjectName(QStringLiteral("pages"));
  start_ = new StartPage(pages_);
  properties_ = new PropertiesPage(pages_);
  text_ = new TextPage(pages_);
  preview_ = new PreviewPage(pages_);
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
  for (int i = 0; i < names.size(); ++i) {
    QAction* action = languages->addAction(names[i]);
    action->setObjectName(QStringLiteral("actLanguage%1").arg(i));
    action->setCheckable(true);
    action->setChecked(i == lang_.language());
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, i] { chooseLanguage(i); });
  }
  connect(properties_, &PropertiesPage::changed, this, &ConverterWizard::propertiesChanged);
  // A main window has no default button of its own: Enter in a field is "Далее".
  connect(properties_, &PropertiesPage::submitted, this, [this] {
    if (currentStep_ == 2 && btnNext_->isEnabled()) nextClicked();
  });
  connect(text_, &TextPage::edited, this, &ConverterWizard::textEdited);
  connect(text_, &TextPage::documentDropped, this, [this](const QString& file) { importDocument(file); });
  connect(text_, &TextPage::openDocumentRequested, this, [this] {
    const QString file = prompts_.openFile(kWordFilter);
    if (!file.isEmpty()) importDocument(file);
  });
  connect(preview_, &PreviewPage::paragraphChosen, this, &ConverterWizard::showParagraph);
}

// ----------------------------------------------------------------- steps

void ConverterWizard::markStep(int step) {
  for (int i = 0; i < 4; ++i) {
    const bool current = i == step - 1;
    lbStep_[i]->setStyleSheet(current ? QStringLiteral("color: rgb(3, 112, 166); font-weight: bold; "
                                                       "background: #ffffff; border-left: 4px solid rgb(3, 112, 166);")
                                      : QStringLiteral("color: rgb(73, 73, 73); background: transparent;"));
  }
  static const QStyle::StandardPixmap icons[] = {QStyle::SP_DialogOpenButton, QStyle::SP_FileDialogDetailedView,
                                                 QStyle::SP_FileDialogContentsView, QStyle::SP_DialogSaveButton};
  lbHeaderIcon_->setPixmap(style()->standardIcon(icons[step - 1]).pixmap(48, 48));
}

void ConverterWizard::showHeader(int step) { lbHeader_->setText(lang_.text(QStringLiteral("lbHeaderStep%1").arg(step - 1))); }

bool ConverterWizard::setStep(int step) {
  switch (step) {
    case 1:
      pages_->setCurrentIndex(0);
      btnPrior_->hide();
      btnNext_->hide();
      btnInBrowser_->hide();
      break;
    case 2:
      pages_->setCurrentIndex(1);
      btnPrior_->hide();
      btnNext_->setText(lang_.text(QStringLiteral("btnNext")));
      btnNext_->show();
      btnInBrowser_->hide();
      break;
    case 3:
      if (!properties_->passwordsAgree()) {
        prompts_.error(QStringLiteral("Введенные пароли не совпадают!"));
        return false;
      }
      pages_->setCurrentIndex(2);
      btnPrior_->show();
      btnNext_->setText(lang_.text(QStringLiteral("btnNext")));
      btnNext_->show();
      btnInBrowser_->hide();
      break;
    case 4: {
      const bool ok = textChanged_ ? analyse() : true;
      base_->SetInfo(Std(properties_->subject()), Std(properties_->theme()), Std(properties_->password()),
                     lang_.language());
      base_->FInfo.author = Std(properties_->author());
      if (!ok) return false;
      saved_ = false;
      textChanged_ = false;
      pages_->setCurrentIndex(3);
      btnPrior_->show();
      btnNext_->setText(QStringLiteral("Сохранить"));
      btnNext_->show();
      btnInBrowser_->show();
      break;
    }
    default:
      return false;
  }
  currentStep_ = step;
  markStep(step);
  showHeader(step);
  if (step == 2) propertiesChanged();
  if (step == 3) {
    btnNext_->setEnabled(!text_->isEmpty());
    text_->editor().setFocus();
  }
  if (step == 4) btnNext_->setEnabled(true);
  if (step == 1) btnNext_->setEnabled(true);
  return true;
}

void ConverterWizard::propertiesChanged() {
  if (currentStep_ == 2) btnNext_->setEnabled(properties_->complete());
}

void ConverterWizard::textEdited() {
  textChanged_ = true;
  if (currentStep_ == 3) btnNext_->setEnabled(!text_->isEmpty());
}

void ConverterWizard::nextClicked() {
  if (currentStep_ > 3) {
    save();
    return;
  }
  const int left = currentStep_;
  if (!setStep(left + 1)) return;
  if (left == 2 && text_->isEmpty() &&
      prompts_.question(QStringLiteral("Желаете открыть текст с заданиями из файла MS Word?"))) {
    const QString file = prompts_.openFile(kWordFilter);
    if (!file.isEmpty()) importDocument(file);
  }
}

void ConverterWizard::priorClicked() {
  if (currentStep_ > 2) setStep(currentStep_ - 1);
}

// -------------------------------------------------------------- analysis

void ConverterWizard::showProgress(const QString& text, int percent) {
  lbProcess_->setText(text);
  pbConvert_->setValue(percent);
  pnlProcess_->show();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ConverterWizard::hideProgress() { pnlProcess_->hide(); }

bool ConverterWizard::analyse() {
  showProgress(QStringLiteral("Обработка текста..."), 0);
  bool ok = false;
  try {
    const QString pictures = work_.baseFolder(*base_);
    QDir().mkpath(pictures);
    const auto run = [&] {
      AnalysisOptions options;
      options.emphasisMarks = emphasisMarks_;
      return AnalyseDocument(
          *text_->editor().document(), pictures, *base_,
          [this](int task, int end, int length) {
            showProgress(QStringLiteral("Обработка: Задание %1").arg(task), length > 0 ? end * 100 / length : 0);
          },
          options);
    };
    AnalysisResult result = run();
    // A right answer shown in bold (or italics, underline, colour) instead of
    // "*" is the commonest habit; asked once per base.
    if (result.emphasisOffers > 0 && !emphasisMarks_ && prompts_.question(EmphasisQuestion(result.emphasisOffers))) {
      emphasisMarks_ = true;
      result = run();
    }
    pbConvert_->setValue(100);
    if (result.added == 0) {
      prompts_.warning(kNoTasksMessage);
    } else if (!result.unrecognised.empty()) {
      ok = prompts_.question(UnrecognisedQuestion(static_cast<int>(result.unrecognised.size())));
    } else {
      ok = true;
    }
    showAnalysisView(result.summaryHtml);
    preview_->setReport(result, *text_->editor().document());
  } catch (...) {
    prompts_.error(QStringLiteral("Неизвестная ошибка при анализе заданий"));
    ok = false;
  }
  hideProgress();
  return ok;
}

bool ConverterWizard::importDocument(const QString& file) {
  if (importing_) return false;
  importing_ = true;
  importCancelled_ = false;
  showProgress(QStringLiteral("Открытие документа: %1").arg(QFileInfo(file).fileName()), 0);
  pbConvert_->setRange(0, 0);  // the office tells nothing of its progress: a busy bar
  btnCancelImport_->show();
  // The steps wait for the import; each control gets its own state back.
  std::vector<std::pair<QWidget*, bool>> held;
  for (QWidget* w : std::initializer_list<QWidget*>{btnNext_, btnPrior_, btnInBrowser_, pages_}) {
    held.emplace_back(w, w->isEnabled());
    w->setEnabled(false);
  }
  importer_.setCancelCheck([this] { return importCancelled_.load(); });

  // The office works on a thread of its own, so that the window repaints
  // and "Отмена" is heard; it ends the office within a tenth of a second.
  std::vector<ImportedDocument> results;
  QThread* const mainThread = thread();
  QEventLoop loop;
  QThread* worker = QThread::create([&] {
    results = importer_.importFiles({file});
    for (ImportedDocument& r : results)
      if (r.document) r.document->moveToThread(mainThread);
  });
  connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  worker->wait();
  delete worker;

  importer_.setCancelCheck({});
  btnCancelImport_->hide();
  for (const auto& [w, enabled] : held) w->setEnabled(enabled);
  pbConvert_->setRange(0, 100);
  hideProgress();
  importing_ = false;
  if (results.empty() || !results.front().document) {
    prompts_.error(results.empty() ? CannotLoadText(file) : results.front().error);
    return false;
  }
  if (!results.front().notes.isEmpty()) prompts_.warning(results.front().notes.join(QStringLiteral("\r\n")));
  QTextDocument& imported = *results.front().document;
  QTextCursor source(&imported);
  source.select(QTextCursor::Document);
  QTextCursor target = text_->editor().textCursor();
  if (text_->isEmpty()) target.select(QTextCursor::Document);
  CopyRichSelection(source, target);
  return true;
}

// ------------------------------------------------------------ base files

void ConverterWizard::createBase() {
  base_ = std::make_unique<TQuestionBase>();
  QDir().mkpath(work_.baseFolder(*base_));
  showAnalysisView(QString());
  preview_->clearReport();
}

void ConverterWizard::showAnalysisView(const QString& summaryHtml) {
  preview_->showAnalysis(*base_, summaryHtml, work_.baseFolder(*base_));
}

void ConverterWizard::showParagraph(int paragraph) {
  if (currentStep_ == 4) setStep(3);
  if (currentStep_ == 3) ReportPanel::selectParagraph(text_->editor(), paragraph);
}

void ConverterWizard::renewBase() {
  if (base_) {
    DeleteFolder(Std(QDir::toNativeSeparators(work_.baseFolder(*base_))), false);
    QFile::remove(work_.jscFile(*base_));
  }
  createBase();
}

void ConverterWizard::clearFields() {
  properties_->clear();
  text_->editor().clear();
  textChanged_ = true;
  emphasisMarks_ = false;
}

void ConverterWizard::resetCaption() { setWindowTitle(kCaption); }

void ConverterWizard::createClicked() {
  if (hasUnsavedWork() && !prompts_.question(QStringLiteral("Не сохранять изменения?"))) return;
  clearFields();
  renewBase();
  editingBase_ = false;
  baseFileName_.clear();
  basePassword_.clear();
  resetCaption();
  setStep(2);
  saved_ = true;
}

void ConverterWizard::openClicked() {
  const QString file = prompts_.openFile(kPackbaseFilter);
  if (file.isEmpty()) return;
  const QString previous = baseFileName_;
  baseFileName_ = file;
  basePassword_.clear();
  const Opened opened = openBase();
  if (opened == Opened::Yes) return;
  // Nothing was replaced: the base in hand stays as it was.
  baseFileName_ = previous;
  if (opened == Opened::Broken) prompts_.warning(QStringLiteral("Не удалось загрузить базу!"));
  setStep(1);
}

ConverterWizard::Opened ConverterWizard::openBase() {
  std::unique_ptr<TQuestionBase> loaded;
  if (!LoadBase(loaded, Std(QFileInfo(baseFileName_).absoluteFilePath()))) {
    prompts_.warning(QStringLiteral("Не удалось загрузить базу!"));
    return Opened::NotLoaded;
  }
  while (PasswordHash(Std(basePassword_)) != loaded->FInfo.password) {
    if (!basePassword_.isEmpty()) prompts_.warning(QStringLiteral("Пароль неправильный"));
    if (!prompts_.askPassword(basePassword_)) return Opened::Cancelled;
  }
  std::string jsc;
  const QString folder = work_.path();
  if (!UnpackFirst(Std(QFileInfo(baseFileName_).absoluteFilePath()), Std(folder), jsc)) return Opened::Broken;

  base_ = std::move(loaded);
  editingBase_ = true;
  setWindowTitle(QStringLiteral("LUMORA (редактирование: ") + QString::fromStdString(base_->FInfo.subject) +
                 QLatin1Char(')'));
  properties_->setFields(QString::fromStdString(base_->FInfo.subject), QString::fromStdString(base_->FInfo.theme),
                         QString::fromStdString(base_->FInfo.author), basePassword_);
  const QString pictures = work_.baseFolder(*base_);
  text_->editor().clear();
  LoadBaseText(*text_->editor().document(), *base_, pictures);
  showAnalysisView(AnalysisSummary(*base_, pictures));
  preview_->clearReport();
  textChanged_ = false;
  saved_ = true;
  setStep(2);
  return Opened::Yes;
}

bool ConverterWizard::start(const QString& baseFile, const QString& password) {
  if (baseFile.isEmpty()) return true;
  baseFileName_ = baseFile;
  basePassword_ = password;
  const Opened opened = openBase();
  if (opened == Opened::Yes) return true;
  if (opened == Opened::Broken) prompts_.warning(QStringLiteral("Не удалось загрузить базу!"));
  if (opened == Opened::NotLoaded) {
    baseFileName_.clear();
    setStep(1);
    return true;
  }
  return false;
}

void ConverterWizard::save() {
  QString error;
  bool ok = false;
  if (!editingBase_) {
    QString file = prompts_.saveFile(ProposedFileName(properties_->subject().trimmed()), kPackbaseFilter,
                                     QStringLiteral("packbase"));
    if (file.isEmpty()) return;
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".packbase");
    baseFileName_ = file;
    ok = SaveBase(*base_, work_, file, &error);
  } else {
    if (!prompts_.again(QStringLiteral("Вы действительно хотите сохранить изменения?"))) return;
    ok = SaveOpenedBase(*base_, work_, baseFileName_, &error);
  }
  saved_ = ok;
  if (!ok) {
    prompts_.error(error.isEmpty() ? kSaveFailedMessage : error);
    return;
  }
  afterSave();
}

void ConverterWizard::afterSave() {
  if (!prompts_.again(QStringLiteral("Файл успешно сохранен! Желаете продолжить работу с программой?"))) {
    close();
    return;
  }
  clearFields();
  renewBase();
  editingBase_ = false;
  baseFileName_.clear();
  basePassword_.clear();
  resetCaption();
  setStep(1);
}

void ConverterWizard::inBrowserClicked() {
  const QString file = WriteViewHtml(*base_, work_);
  if (file.isEmpty()) {
    prompts_.error(kSaveFailedMessage);
    return;
  }
  prompts_.openInBrowser(file);
}

// --------------------------------------------------------------- closing

bool ConverterWizard::hasUnsavedWork() const {
  // Text typed but not analysed yet is work too.
  return !saved_ || (textChanged_ && !text_->isEmpty());
}

void ConverterWizard::closeEvent(QCloseEvent* event) {
  if (importing_) {
    // The import ends first (cancelled); the teacher closes again after it.
    importCancelled_ = true;
    event->ignore();
    return;
  }
  if (hasUnsavedWork() && !prompts_.again(QStringLiteral("Вы действительно хотите выйти из программы?"))) {
    event->ignore();
    return;
  }
  event->accept();
}

// -------------------------------------------------------------- language

void ConverterWizard::chooseLanguage(int language) {
  lang_.setLanguage(language);
  RememberLanguage(language);
  InstallQtTranslation(language);
  updateLangStrings();
  showHeader(currentStep_);
  if (auto* action = findChild<QAction*>(QStringLiteral("actLanguage%1").arg(language))) action->setChecked(true);
}

void ConverterWizard::updateLangStrings() {
  for (int i = 0; i < 4; ++i) lbStep_[i]->setText(lang_.text(QStringLiteral("lbStep%1").arg(i)));
  btnNext_->setText(lang_.text(QStringLiteral("btnNext")));
  btnPrior_->setText(lang_.text(QStringLiteral("btnPrior")));
  properties_->relabel(lang_);
  start_->relabel(lang_);
  btnInBrowser_->setText(lang_.text(QStringLiteral("btnInBrowser")));
  btnCancelImport_->setText(lang_.text(QStringLiteral("btnCancelImport")));
  if (auto* open = text_->findChild<QPushButton*>(QStringLiteral("btnOpenDocument")))
    open->setText(lang_.text(QStringLiteral("btnOpenDocument")));
}

}  // namespace lumora::converter
