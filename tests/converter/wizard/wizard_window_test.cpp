// The wizard as a teacher uses it, offscreen, with the questions answered by
// a script: a base created from pasted or imported text, saved, installed on
// a real kvxServer and served to a pupil, reopened and saved again; the
// password loop, the field rules, the analysis questions, the close query
// and the interface languages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "converter/BaseSaver.h"
#include "converter/DocumentImport.h"
#include "converter/TaskAnalysis.h"
#include "converter/widgets/QuestionPreview.h"
#include "converter/widgets/ReportPanel.h"
#include "converter/widgets/TaskTextEdit.h"
#include "converter/wizard/ConverterWizard.h"
#include "core/QuestionBase.h"
#include "protocol/AdminClient.h"
#include "records/CatalogueRecords.h"
#include "tests/converter/ServeToPupil.h"
#include "tests/converter/wizard/ScriptedWizardPrompts.h"

namespace {

namespace fs = std::filesystem;
using lumora::converter::ConverterWizard;
using lumora::test::ScriptedWizardPrompts;

// Path of the language file in the source tree. make() hands it to every wizard unless a test
// passes another path, and the installation test compares it byte for byte with the copy beside
// the built program.
const QString kLangs = QStringLiteral(LUMORA_SOURCE_DIR "/converter/wizard/langs.ini");
// The expected title on the start page and after an edit ends; the build pastes the version string
// into it at compile time.
const QString kCaption = QStringLiteral("Конвертер LUMORA (Версия " LUMORA_VERSION ")");
// Each entry in prompts.shown carries a kind prefix such as "question: " or "again: " before the
// text, so these constants include it and count() compares whole strings.
const QString kImportQuestion = QStringLiteral("question: Желаете открыть текст с заданиями из файла MS Word?");
const QString kExitQuestion = QStringLiteral("again: Вы действительно хотите выйти из программы?");
const QString kSavedQuestion = QStringLiteral("again: Файл успешно сохранен! Желаете продолжить работу с программой?");

// Three tasks of three kinds: task 1 has one starred option, task 2 has two starred options, and
// task 3 has a RIG_ANS line. The pupil check later expects the types _Один, _Несколько and _Текст
// from exactly these.
const QString kTasks = QStringLiteral(
    "1. Столица Франции?\nA) Лондон\nB)* Париж\nC) Рим\n"
    "2. Выберите чётные числа\nA)* 2\nB) 3\nC)* 4\n"
    "3. Столица Казахстана?\nRIG_ANS: Астана\n");
// Only the first task has a starred option. The second, "Без отметки", is reported as
// unrecognised, so after the skip is accepted the base holds one question.
const QString kOneUnrecognised = QStringLiteral("1. Хороший\nA)* да\nB) нет\n2. Без отметки\nA) x\nB) y\n");

// Turns a failed LoadBase into a null pointer, so callers can check the result with ASSERT_TRUE.
std::unique_ptr<TQuestionBase> Load(const QString& file) {
  std::unique_ptr<TQuestionBase> base;
  if (!LoadBase(base, file.toStdString())) return nullptr;
  return base;
}

// Fixture: each test gets a fresh temporary folder for base files and one scripted prompts object,
// through which every wizard built by make() answers its dialogs.
class Wizard : public ::testing::Test {
 public:
  // Stops the test at once if the temporary folder could not be made, since every saved or
  // generated base goes there.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // Builds a wizard on the shared prompts, points its office seed at the build tree and shows it.
  // Showing it is what makes isVisible checks and close() meaningful in the tests.
  std::unique_ptr<ConverterWizard> make(const QString& langs = kLangs) {
    auto w = std::make_unique<ConverterWizard>(prompts, langs);
    lumora::converter::OfficeSettings office;
    office.seedFolder = QStringLiteral(LUMORA_BINARY_DIR "/tests/converter/wizard/office-seed");
    w->setOfficeSettings(office);
    w->show();
    return w;
  }
  template <class T>
  static T* child(ConverterWizard& w, const char* name) {
    // Looks a control up by object name and throws instead of returning null, so a renamed control
    // fails the test with its name rather than crashing.
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    if (!c) throw std::runtime_error(std::string("no control ") + name);
    return c;
  }
  static void click(ConverterWizard& w, const char* button) { child<QPushButton>(w, button)->click(); }
  static bool enabled(ConverterWizard& w, const char* button) { return child<QPushButton>(w, button)->isEnabled(); }
  // Sets all five detail fields in one call. An empty QString clears a field, which the details
  // cases rely on when they go from filled back to empty.
  static void fill(ConverterWizard& w, const QString& subject, const QString& theme, const QString& author,
                   const QString& pass, const QString& pass2) {
    child<QLineEdit>(w, "edSubject")->setText(subject);
    child<QLineEdit>(w, "edTheme")->setText(theme);
    child<QLineEdit>(w, "edtAuthor")->setText(author);
    child<QLineEdit>(w, "edPass")->setText(pass);
    child<QLineEdit>(w, "edPass2")->setText(pass2);
  }
  // Goes through the system clipboard and the editor's own paste(), as a teacher would, rather
  // than setText. The clipboard keeps the text afterwards.
  static void paste(ConverterWizard& w, const QString& text) {
    QApplication::clipboard()->setText(text);
    child<QTextEdit>(w, "reFullText")->paste();
  }
  static QString editorText(ConverterWizard& w) { return child<QTextEdit>(w, "reFullText")->toPlainText(); }
  // Writes a picture of the window into the artifacts folder of the build tree. mkpath creates the
  // folder on first use, and the result of save is not checked.
  static void shot(ConverterWizard& w, const QString& name) {
    QDir().mkpath(QStringLiteral(LUMORA_BINARY_DIR "/artifacts"));
    w.grab().save(QStringLiteral(LUMORA_BINARY_DIR "/artifacts/wizard-") + name + QStringLiteral(".png"));
  }
  // Create, details, pasted text: the wizard ends on the text step.
  void toText(ConverterWizard& w, const QString& text = kTasks) {
    // Starts a new base and fills valid details, with equal passwords, so "Далее" is enabled.
    click(w, "btnCreate");
    fill(w, QStringLiteral("География"), QStringLiteral("Столицы"), QStringLiteral("Иванова А. П."),
         QStringLiteral("учитель"), QStringLiteral("учитель"));
    // Keeps the test's own answer function, declines only the import while stepping on, then puts
    // the function back so later questions get the test's answers.
    const auto answer = prompts.answer;
    // Answers false to any question mentioning "MS Word" and true to every other one.
    prompts.answer = [](const QString& q) { return !q.contains(QStringLiteral("MS Word")); };
    click(w, "btnNext");
    prompts.answer = answer;
    paste(w, text);
  }
  // ... and analysed: the wizard ends on the preview.
  void toPreview(ConverterWizard& w, const QString& text = kTasks) {
    toText(w, text);
    click(w, "btnNext");
  }
  // A base file written by the library, as another session of the wizard would.
  QString baseFile(const QString& password, const char* name = "saved.packbase") {
    TQuestionBase base;
    // Builds a base through the library alone: info, analysis of kTasks into a work folder, then
    // SaveBase. Tests that open a file therefore do not depend on the wizard's own saving.
    base.SetInfo("Химия", "Кислоты", password.toStdString(), 0);
    base.FInfo.author = "Петров";
    lumora::converter::WorkFolder work;
    QTextDocument doc;
    doc.setPlainText(kTasks);
    lumora::converter::AnalyseDocument(doc, work.baseFolder(base), base);
    const QString path = dir.filePath(QString::fromLatin1(name));
    QString error;
    // Turns a save error into an exception carrying the library's message, which gtest reports as
    // a failure of the calling test.
    if (!lumora::converter::SaveBase(base, work, path, &error)) throw std::runtime_error(error.toStdString());
    return path;
  }

  // Holds every base file a test writes; QTemporaryDir removes it when the fixture is destroyed.
  QTemporaryDir dir;
  // Shared by each wizard of a test. Tests reset it with "prompts = {}" when one test builds
  // several wizards.
  ScriptedWizardPrompts prompts;
};

using lumora::test::ServeToPupil;

TEST_F(Wizard, CreatedBaseIsServedToAPupilAndReopenedBaseIsSavedWithNewVersion) {
  auto w = make();
  // An empty file and password open the start page, and true means the program goes on.
  ASSERT_TRUE(w->start({}, {}));
  EXPECT_EQ(w->currentStep(), 1);
  EXPECT_EQ(w->windowTitle(), kCaption);
  // On step 1 the choice is made with btnCreate or btnOpen, so "Далее" is expected hidden there.
  EXPECT_FALSE(child<QPushButton>(*w, "btnNext")->isVisible());
  shot(*w, "1-start");

  click(*w, "btnCreate");
  EXPECT_EQ(w->currentStep(), 2);
  // With all fields empty "Далее" stays off; the details test shows that subject and theme are the
  // required fields.
  EXPECT_FALSE(enabled(*w, "btnNext"));
  fill(*w, QStringLiteral("География"), QStringLiteral("Столицы"), QStringLiteral("Иванова А. П."),
       QStringLiteral("учитель"), QStringLiteral("учитель"));
  EXPECT_TRUE(enabled(*w, "btnNext"));
  shot(*w, "2-details");

  // Declining the import leaves an empty editor and "Далее" disabled.
  prompts.answer = [](const QString& q) { return !q.contains(QStringLiteral("MS Word")); };
  click(*w, "btnNext");
  EXPECT_EQ(w->currentStep(), 3);
  // The import is offered exactly once, on entering step 3 with an empty editor.
  EXPECT_EQ(prompts.count(kImportQuestion), 1);
  EXPECT_TRUE(editorText(*w).isEmpty());
  EXPECT_FALSE(enabled(*w, "btnNext"));
  EXPECT_TRUE(child<QPushButton>(*w, "btnPrior")->isVisible());
  paste(*w, kTasks);
  EXPECT_TRUE(enabled(*w, "btnNext"));
  shot(*w, "3-text");

  click(*w, "btnNext");
  // On failure the message lists every prompt shown so far, which tells which dialog stopped the
  // analysis.
  ASSERT_EQ(w->currentStep(), 4) << prompts.shown.join('\n').toStdString();
  // Analysis alone is not saving; isSaved stays false until the file is written.
  EXPECT_FALSE(w->isSaved());
  // The progress panel went through the tasks and is hidden again.
  EXPECT_EQ(child<QLabel>(*w, "lbProcess")->text(), QStringLiteral("Обработка: Задание 3"));
  EXPECT_GT(child<QProgressBar>(*w, "pbConvert")->value(), 50);
  EXPECT_FALSE(child<QWidget>(*w, "pnlProcess")->isVisible());
  EXPECT_EQ(child<QPushButton>(*w, "btnNext")->text(), QStringLiteral("Сохранить"));
  EXPECT_TRUE(child<QTextBrowser>(*w, "wbView")->toPlainText().contains(QStringLiteral("Количество заданий: 3")));
  // One question as the pupil will see it, chosen beside the summary.
  auto* chooser = child<QComboBox>(*w, "cbQuestion");
  // One entry per analysed question, written as "number. question text".
  ASSERT_EQ(chooser->count(), 3);
  EXPECT_EQ(chooser->itemText(1), QStringLiteral("2. Выберите чётные числа"));
  auto* pupilView = child<lumora::converter::QuestionPreview>(*w, "questionPreview");
  EXPECT_TRUE(pupilView->toPlainText().contains(QStringLiteral("Столица Франции?")));
  // Choosing another entry replaces the preview's content instead of adding to it: question 1's
  // text is gone afterwards.
  chooser->setCurrentIndex(1);
  EXPECT_TRUE(pupilView->toPlainText().contains(QStringLiteral("Выберите чётные числа")));
  EXPECT_FALSE(pupilView->toPlainText().contains(QStringLiteral("Столица Франции?")));
  shot(*w, "4-preview");

  // The browser button writes a page to a file and passes its path to the prompts, which record it
  // in browsed.
  click(*w, "btnInBrowser");
  ASSERT_EQ(prompts.browsed.size(), 1);
  QFile view(prompts.browsed.constFirst());
  ASSERT_TRUE(view.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(view.readAll()).contains(QStringLiteral("Столица Франции?")));

  // The id of the base being built. After saving, the wizard starts a new base with another id,
  // while the file keeps this one.
  const std::int64_t firstId = w->base().FInfo.id;
  const QString file = dir.filePath(QStringLiteral("geo.packbase"));
  // The scripted save dialog returns this path. The name it was offered, recorded in
  // proposedNames, is the subject plus ".packbase".
  prompts.saveFiles = {file};
  // The reset answer function is expected to act as "Да" to the saved question, which starts a
  // fresh base on step 1.
  prompts.answer = {};
  click(*w, "btnNext");
  ASSERT_EQ(prompts.proposedNames, QStringList{QStringLiteral("География.packbase")});
  EXPECT_EQ(prompts.count(kSavedQuestion), 1) << prompts.shown.join('\n').toStdString();
  // "Да": a fresh base on the start page with empty fields.
  EXPECT_EQ(w->currentStep(), 1);
  EXPECT_NE(w->base().FInfo.id, firstId);
  EXPECT_TRUE(child<QLineEdit>(*w, "edSubject")->text().isEmpty());
  EXPECT_TRUE(editorText(*w).isEmpty());

  auto saved = Load(file);
  ASSERT_TRUE(saved);
  // A base saved for the first time keeps the id it had in the wizard and has version 0.
  EXPECT_EQ(saved->FInfo.id, firstId);
  EXPECT_EQ(saved->FInfo.version, 0);
  EXPECT_EQ(saved->FInfo.subject, "География");
  EXPECT_EQ(saved->FInfo.theme, "Столицы");
  EXPECT_EQ(saved->FInfo.author, "Иванова А. П.");
  // The stored password is PasswordHash of the typed text, not the text itself.
  EXPECT_EQ(saved->FInfo.password, PasswordHash("учитель"));
  EXPECT_EQ(saved->FInfo.lang, 0);
  ASSERT_EQ(saved->QuestionsCount(), 3);

  // The personal test as JSON. It is checked through sets, so the order of the questions in it
  // does not matter.
  const nlohmann::json personal = ServeToPupil(fs::path(dir.path().toStdString()), file.toStdString(), *saved);
  ASSERT_EQ(personal.at("FQuestions").size(), 3u);
  std::set<std::string> kinds, texts;
  for (const auto& q : personal.at("FQuestions")) {
    kinds.insert(q.at("FQuestionType").get<std::string>());
    texts.insert(q.at("FQuestion").get<std::string>());
  }
  // Each of the three kinds appears; the set would also hide a duplicate kind, so the size check
  // above supplies the count.
  EXPECT_EQ(kinds, (std::set<std::string>{"_Один", "_Несколько", "_Текст"}));
  EXPECT_EQ(texts, (std::set<std::string>{"Столица Франции?", "Выберите чётные числа", "Столица Казахстана?"}));

  // Reopened for editing: details and text come back; saving raises the version.
  prompts.openFiles = {file};
  // The scripted password box answers the first password prompt with this text.
  prompts.passwords = {QStringLiteral("учитель")};
  click(*w, "btnOpen");
  ASSERT_EQ(w->currentStep(), 2) << prompts.shown.join('\n').toStdString();
  EXPECT_TRUE(w->isEditingBase());
  // In editing mode the title names the subject instead of showing the version caption.
  EXPECT_EQ(w->windowTitle(), QStringLiteral("LUMORA (редактирование: География)"));
  EXPECT_EQ(child<QLineEdit>(*w, "edTheme")->text(), QStringLiteral("Столицы"));
  EXPECT_EQ(child<QLineEdit>(*w, "edtAuthor")->text(), QStringLiteral("Иванова А. П."));
  // Both password fields come back holding the plain password, so "Далее" is enabled at once.
  EXPECT_EQ(child<QLineEdit>(*w, "edPass2")->text(), QStringLiteral("учитель"));
  EXPECT_TRUE(editorText(*w).contains(QStringLiteral("B)* Париж"))) << editorText(*w).toStdString();
  EXPECT_TRUE(editorText(*w).contains(QStringLiteral("RIG_ANS: Астана"))) << editorText(*w).toStdString();
  click(*w, "btnNext");
  EXPECT_EQ(prompts.count(kImportQuestion), 1);  // the editor is not empty: no import offered
  click(*w, "btnNext");
  ASSERT_EQ(w->currentStep(), 4);
  click(*w, "btnNext");
  // Saving an opened base asks to confirm the overwrite instead of asking for a file name.
  EXPECT_EQ(prompts.count(QStringLiteral("again: Вы действительно хотите сохранить изменения?")), 1);
  // Still one proposed name, the one from the first save: the in-place save asked for none.
  EXPECT_EQ(prompts.proposedNames.size(), 1);  // saved in place, no file name asked
  auto resaved = Load(file);
  ASSERT_TRUE(resaved);
  EXPECT_EQ(resaved->FInfo.id, firstId);
  // Resaving keeps the id and raises the version from 0 to 1.
  EXPECT_EQ(resaved->FInfo.version, 1);
  EXPECT_EQ(resaved->QuestionsCount(), 3);
  // After the in-place save the wizard is back on the start page, out of editing mode, with the
  // plain caption.
  EXPECT_EQ(w->currentStep(), 1);
  EXPECT_FALSE(w->isEditingBase());
  EXPECT_EQ(w->windowTitle(), kCaption);

  // The next new base asks for its own file name again.
  const QString second = dir.filePath(QStringLiteral("second.packbase"));
  prompts.saveFiles = {second};
  // Starts over from step 1. toText clicks btnCreate, so this is a new base, not the reopened one.
  toPreview(*w);
  ASSERT_EQ(w->currentStep(), 4);
  click(*w, "btnNext");
  // A second proposed name shows that a new base asks for a file again after an in-place save.
  EXPECT_EQ(prompts.proposedNames.size(), 2);
  auto next = Load(second);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->FInfo.version, 0);
  EXPECT_NE(next->FInfo.id, firstId);
  // The second save left the first file untouched: still version 1.
  EXPECT_EQ(Load(file)->FInfo.version, 1);
}

// The import offered on entering the text step, and its failure.
TEST_F(Wizard, ImportsADocumentIntoTheEmptyEditor) {
  auto w = make();
  click(*w, "btnCreate");
  // Author and both passwords are empty. Empty passwords count as equal, so "Далее" is enabled.
  fill(*w, QStringLiteral("География"), QStringLiteral("Столицы"), {}, {}, {});
  const QString notes = dir.filePath(QStringLiteral("notes.pdf"));
  // An empty file whose extension is outside the offered filter; the wizard is expected to answer
  // with UnsupportedText for it.
  QFile(notes).open(QIODevice::WriteOnly);
  prompts.openFiles = {notes};
  click(*w, "btnNext");
  // The open dialog for the import lists only document types.
  EXPECT_EQ(prompts.openFilters, QStringList{QStringLiteral("Документы (*.doc *.docx *.rtf *.odt *.txt)")});
  EXPECT_EQ(prompts.shown.last(), QStringLiteral("error: ") + lumora::converter::UnsupportedText(notes));
  EXPECT_TRUE(editorText(*w).isEmpty());
  // The failed import leaves the editor empty, so the text step keeps "Далее" off.
  EXPECT_FALSE(enabled(*w, "btnNext"));

  // Back and forward again: the import is offered once per entry.
  click(*w, "btnPrior");
  prompts.openFiles = {QStringLiteral(LUMORA_SOURCE_DIR "/tests/converter/fixtures/tasks-ru.docx")};
  click(*w, "btnNext");
  // Entering step 3 a second time with the editor still empty offers the import again, so the
  // count reaches 2.
  EXPECT_EQ(prompts.count(kImportQuestion), 2);
  ASSERT_TRUE(editorText(*w).contains(QStringLiteral("Столица Англии?"))) << prompts.shown.join('\n').toStdString();
  EXPECT_TRUE(enabled(*w, "btnNext"));
  click(*w, "btnNext");
  ASSERT_EQ(w->currentStep(), 4) << prompts.shown.join('\n').toStdString();
  // The docx fixture yields five questions, the five kinds the command-line test lists for the
  // same file.
  EXPECT_EQ(w->base().QuestionsCount(), 5);
}

// A document dropped on a text already typed goes in at the caret.
TEST_F(Wizard, DroppedDocumentJoinsTheText) {
  auto w = make();
  // A one-task text is typed first, so the drop lands in a non-empty editor.
  toText(*w, QStringLiteral("9. Своё\nRIG_ANS: да\n"));
  auto* editor = child<lumora::converter::TaskTextEdit>(*w, "reFullText");
  // With the caret at the start, the dropped text goes in before the typed task, which the
  // startsWith check relies on.
  editor->moveCursor(QTextCursor::Start);
  // Emits the editor's drop signal directly with a plain-text fixture path, as a real drop would.
  emit editor->documentDropped(QStringLiteral(LUMORA_SOURCE_DIR "/tests/converter/fixtures/tasks-utf8.txt"));
  const QString text = editor->toPlainText();
  EXPECT_TRUE(text.startsWith(QStringLiteral("1. Столица России?"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("9. Своё"))) << text.toStdString();
  click(*w, "btnNext");
  ASSERT_EQ(w->currentStep(), 4) << prompts.shown.join('\n').toStdString();
}

TEST_F(Wizard, PasswordLoopWhenOpeningABase) {
  // Each case gives the password stored in the base, the password passed to start, what the
  // password box types in order, whether start returns true, and the prompts expected in order.
  struct Case {
    const char* name;
    const char* stored;
    const char* argument;
    std::deque<QString> typed;
    bool runs;  // the program goes on (false: it ends)
    QStringList shown;
  } cases[] = {
      {"empty password opens without a prompt", "", "", {}, true, {}},
      {"right password argument", "ключ", "ключ", {}, true, {}},
      {"wrong argument warns before the prompt", "ключ", "не тот", {"ключ"}, true,
       {"warning: Пароль неправильный", "password"}},
      {"wrong then right in the box", "ключ", "", {"нет", "ключ"}, true,
       {"password", "warning: Пароль неправильный", "password"}},
      {"cancelled at start ends the program", "ключ", "", {}, false, {"password"}},
      {"cancelled after a wrong try", "ключ", "", {"нет"}, false,
       {"password", "warning: Пароль неправильный", "password"}},
  };
  // The cases show a wrong argument warns and then prompts. A wrong typed password warns and
  // prompts again. Cancelling ends the program whether or not a try came before.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh base per case, each written to saved.packbase over the previous one.
    const QString file = baseFile(QString::fromUtf8(c.stored));
    // Clears shown and any passwords a previous case left queued.
    prompts = {};
    prompts.passwords = c.typed;
    auto w = make();
    EXPECT_EQ(w->start(file, QString::fromUtf8(c.argument)), c.runs);
    EXPECT_EQ(prompts.shown, c.shown);
    // Read before any reset, because the folder path must be known to check its removal after the
    // wizard is gone.
    const QString work = w->workFolder();
    if (!c.runs) {
      // The program ends here, and its working folder with it.
      w.reset();
      EXPECT_FALSE(QDir(work).exists()) << work.toStdString();
      continue;
    }
    EXPECT_EQ(w->currentStep(), 2);
    EXPECT_TRUE(w->isEditingBase());
    EXPECT_EQ(child<QLineEdit>(*w, "edSubject")->text(), QStringLiteral("Химия"));
    // The password field shows the stored plain text, which is empty in the first case.
    EXPECT_EQ(child<QLineEdit>(*w, "edPass")->text(), QString::fromUtf8(c.stored));
    // The pictures and the base file were unpacked into the working folder.
    EXPECT_TRUE(QFile::exists(work + QString::number(w->base().FInfo.id) + QStringLiteral(".jsc")));
  }
}

TEST_F(Wizard, CancelledPasswordAfterOpenReturnsToTheStartPage) {
  // The base has a password while prompts.passwords stays empty, so the password box is cancelled.
  const QString file = baseFile(QStringLiteral("ключ"));
  auto w = make();
  ASSERT_TRUE(w->start({}, {}));
  // The id of the base that start made. A cancelled open must leave this base in place.
  const std::int64_t id = w->base().FInfo.id;
  prompts.openFiles = {file};
  click(*w, "btnOpen");
  // The open dialog for bases offers only .packbase files.
  EXPECT_EQ(prompts.openFilters, QStringList{QStringLiteral("База заданий KVX (*.packbase)")});
  // Cancelling the password box shows nothing more: no warning follows it.
  EXPECT_EQ(prompts.shown, QStringList{"password"});
  EXPECT_EQ(w->currentStep(), 1);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isEditingBase());
  EXPECT_EQ(w->base().FInfo.id, id);
  EXPECT_EQ(w->windowTitle(), kCaption);

  // A file that is no base: the message, and the start page again.
  const QString junk = dir.filePath(QStringLiteral("junk.packbase"));
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Bytes that are no base container, so loading fails with a warning.
  f.write("not a container");
  f.close();
  prompts.openFiles = {junk};
  click(*w, "btnOpen");
  EXPECT_EQ(prompts.shown.last(), QStringLiteral("warning: Не удалось загрузить базу!"));
  EXPECT_EQ(w->currentStep(), 1);
  // Given to start, the same file still returns true. A failed load keeps the program on the start
  // page, unlike a cancelled password.
  EXPECT_TRUE(w->start(junk, {}));  // on the command line as well: the program goes on
  EXPECT_EQ(w->currentStep(), 1);
}

TEST_F(Wizard, DetailsEnableNextOnlyWhenComplete) {
  auto w = make();
  click(*w, "btnCreate");
  struct Case {
    const char *subject, *theme, *author, *pass, *pass2;
    bool next, notice;
  } cases[] = {
      {"", "", "", "", "", false, false},
      {"Физика", "", "", "", "", false, false},
      {"Физика", "Оптика", "", "", "", true, false},
      {"Физика", "Оптика", "Автор", "", "", true, false},
      {"Физика", "Оптика", "", "a", "", false, true},
      {"Физика", "Оптика", "", "a", "b", false, true},
      {"Физика", "Оптика", "", "a", "a", true, false},
      {"   ", "Оптика", "", "", "", false, false},
      {"", "Оптика", "", "x", "y", false, true},
  };
  // Subject and theme are required, and one of spaces counts as empty. The author is optional.
  // Passwords count only when both fields match, and the notice shows whenever they differ, even
  // with the subject missing.
  for (const Case& c : cases) {
    fill(*w, QString::fromUtf8(c.subject), QString::fromUtf8(c.theme), QString::fromUtf8(c.author),
         QString::fromUtf8(c.pass), QString::fromUtf8(c.pass2));
    const std::string label = std::string(c.subject) + "|" + c.theme + "|" + c.author + "|" + c.pass + "|" + c.pass2;
    EXPECT_EQ(enabled(*w, "btnNext"), c.next) << label;
    EXPECT_EQ(child<QLabel>(*w, "lbNotSame")->isVisible(), c.notice) << label;
    // Checked on every row: filling never changes the password echo mode or the 255-character
    // subject limit.
    EXPECT_EQ(child<QLineEdit>(*w, "edPass")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(*w, "edSubject")->maxLength(), 255);
  }
  // Enter in a field goes on only when "Далее" could.
  const auto enter = [&] {
    // A Return key sent straight to the second password field.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(child<QLineEdit>(*w, "edPass2"), &press);
  };
  // The last row left an empty subject and differing passwords, so Enter stays on step 2.
  enter();
  EXPECT_EQ(w->currentStep(), 2);
  fill(*w, QStringLiteral("Физика"), QStringLiteral("Оптика"), {}, {}, {});
  // Every question is answered no, so the import is declined on entering step 3.
  prompts.answer = [](const QString&) { return false; };
  enter();
  EXPECT_EQ(w->currentStep(), 3);
  click(*w, "btnPrior");
  // Cleared so the next check sees only the error that nextClicked produces.
  prompts.shown.clear();
  // The step itself refuses differing passwords, whatever enabled the button.
  fill(*w, QStringLiteral("Физика"), QStringLiteral("Оптика"), {}, QStringLiteral("a"), QStringLiteral("b"));
  // Calls the slot directly, around the disabled button, to reach the step's own password check.
  w->nextClicked();
  EXPECT_EQ(prompts.shown, QStringList{"error: Введенные пароли не совпадают!"});
  EXPECT_EQ(w->currentStep(), 2);
}

TEST_F(Wizard, AnalysisQuestionsAndWhenItRunsAgain) {
  auto w = make();
  // Declines both skipping unrecognised tasks and the import; every other question is accepted.
  prompts.answer = [](const QString& q) { return !q.contains(QStringLiteral("пропустить")) &&
                                                 !q.contains(QStringLiteral("MS Word")); };
  toPreview(*w, QStringLiteral("Просто текст без заданий\n"));
  // A text without tasks keeps the wizard on step 3 with the no-tasks warning.
  EXPECT_EQ(w->currentStep(), 3);
  EXPECT_EQ(prompts.shown.last(), QStringLiteral("warning: ") + lumora::converter::kNoTasksMessage);

  child<QTextEdit>(*w, "reFullText")->clear();
  paste(*w, kOneUnrecognised);
  // The "(1)" is the number of unrecognised tasks, the one unmarked task in kOneUnrecognised.
  const QString skip = QStringLiteral("question: Имеются нераспознанные задания (1), желаете их пропустить?");
  click(*w, "btnNext");
  EXPECT_EQ(prompts.shown.last(), skip);
  EXPECT_EQ(w->currentStep(), 3);
  // Declining the skip stays on the text step, and isSaved is expected true here. Only the
  // accepted analysis below turns it false.
  EXPECT_TRUE(w->isSaved());

  // With the reset answers the skip question is expected to be accepted this time.
  prompts.answer = {};
  click(*w, "btnNext");
  ASSERT_EQ(w->currentStep(), 4);
  EXPECT_EQ(prompts.count(skip), 2);
  // Only the recognised task becomes a question.
  EXPECT_EQ(w->base().QuestionsCount(), 1);
  EXPECT_FALSE(w->isSaved());
  // The task left out is listed beside the preview and leads back to its text.
  auto* report = child<lumora::converter::ReportPanel>(*w, "reportPanel");
  ASSERT_EQ(report->list()->count(), 1);
  // Emits the click for the one reported task. The wizard goes back to step 3 and selects that
  // task's first line in the editor.
  emit report->list()->itemClicked(report->list()->item(0));
  EXPECT_EQ(w->currentStep(), 3);
  EXPECT_EQ(child<QTextEdit>(*w, "reFullText")->textCursor().selectedText(), QStringLiteral("2. Без отметки"));
  click(*w, "btnNext");
  ASSERT_EQ(w->currentStep(), 4);
  // Still 2: selecting text is no edit, so going on does not analyse again.
  EXPECT_EQ(prompts.count(skip), 2);

  // Back and forward without an edit: no new analysis.
  click(*w, "btnPrior");
  EXPECT_EQ(w->currentStep(), 3);
  click(*w, "btnNext");
  EXPECT_EQ(w->currentStep(), 4);
  EXPECT_EQ(prompts.count(skip), 2);
  // Any edit runs it again.
  click(*w, "btnPrior");
  child<QTextEdit>(*w, "reFullText")->moveCursor(QTextCursor::End);
  // Appends a third, valid task. Any change to the text makes the next "Далее" analyse again.
  child<QTextEdit>(*w, "reFullText")->insertPlainText(QStringLiteral("\n3. Ещё\nA)* да\nB) нет\n"));
  click(*w, "btnNext");
  EXPECT_EQ(prompts.count(skip), 3);
  // Tasks 1 and 3 are now questions, and the unmarked task 2 is skipped again.
  EXPECT_EQ(w->base().QuestionsCount(), 2);
}

TEST_F(Wizard, SaveFailureKeepsThePreviewAndTheWork) {
  auto w = make();
  toPreview(*w);
  ASSERT_EQ(w->currentStep(), 4);
  // The folders in this path do not exist, so the save fails.
  const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/x.packbase"));
  prompts.saveFiles = {nowhere};
  click(*w, "btnNext");
  ASSERT_FALSE(prompts.shown.isEmpty());
  EXPECT_TRUE(prompts.shown.last().startsWith(QStringLiteral("error: Ошибка сохранения файла, попробуйте еще раз")))
      << prompts.shown.last().toStdString();
  // After the failure the preview, the three questions and the unsaved state all remain, and no
  // file appears.
  EXPECT_EQ(w->currentStep(), 4);
  EXPECT_FALSE(w->isSaved());
  EXPECT_EQ(w->base().QuestionsCount(), 3);
  EXPECT_FALSE(QFile::exists(nowhere));

  // A name typed without the extension gets it; "Нет" ends the program.
  prompts.saveFiles = {dir.filePath(QStringLiteral("bare"))};
  // The answer function gets the question without the "again: " prefix that shown records, so
  // startsWith matches the saved question and only that one is answered no.
  prompts.answer = [](const QString& q) { return !q.startsWith(QStringLiteral("Файл успешно")); };
  click(*w, "btnNext");
  // A name typed without an extension is saved with ".packbase" appended.
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("bare.packbase"))));
  EXPECT_TRUE(w->isSaved());
  // "Нет" to going on hides the window. The exit question is not asked because the work was just
  // saved.
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(prompts.count(kExitQuestion), 0);  // nothing left unsaved
}

TEST_F(Wizard, CloseAsksOnlyWithUnsavedWork) {
  struct Case {
    const char* name;
    // Brings a new wizard to the state from which close is tried.
    std::function<void(Wizard&, ConverterWizard&)> reach;
    bool asks;
  } cases[] = {
      {"fresh start", [](Wizard&, ConverterWizard&) {}, false},
      {"details only", [](Wizard&, ConverterWizard& w) { click(w, "btnCreate");
         fill(w, QStringLiteral("Физика"), QStringLiteral("Оптика"), {}, {}, {}); }, false},
      {"text typed, not analysed", [](Wizard& t, ConverterWizard& w) { t.toText(w); }, true},
      {"analysed, not saved", [](Wizard& t, ConverterWizard& w) { t.toPreview(w); }, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each state is tried twice, answering no and then yes to the exit question.
    for (const bool leave : {false, true}) {
      prompts = {};
      auto w = make();
      c.reach(*this, *w);
      // Cleared after reaching the state, so only prompts raised by close() are counted.
      prompts.shown.clear();
      // leave answers every question: true lets the window close, false keeps it.
      prompts.answer = [leave](const QString&) { return leave; };
      w->close();
      EXPECT_EQ(prompts.count(kExitQuestion), c.asks ? 1 : 0);
      // The window stays open only when the question was asked and answered no.
      EXPECT_EQ(w->isVisible(), c.asks && !leave);
    }
  }
  // A new base over unsaved work asks first.
  prompts = {};
  auto w = make();
  toPreview(*w);
  // No to "Не сохранять изменения?" keeps step 4 and the analysed base.
  prompts.answer = [](const QString&) { return false; };
  click(*w, "btnCreate");
  EXPECT_EQ(prompts.shown.last(), QStringLiteral("question: Не сохранять изменения?"));
  EXPECT_EQ(w->currentStep(), 4);
  prompts.answer = {};
  // With the reset answers the question is accepted: a new base on step 2 with an empty editor.
  click(*w, "btnCreate");
  EXPECT_EQ(w->currentStep(), 2);
  EXPECT_TRUE(editorText(*w).isEmpty());
}

TEST_F(Wizard, EveryLanguageRelabelsTheWizard) {
  // Labels and buttons whose text must equal the language file's entry under the same name.
  const QStringList relabelled = {"lbStep0", "lbStep1", "lbStep2", "lbStep3", "btnNext",
                                  "btnPrior", "lbSubject", "lbTheme", "lbPassword", "lbLang"};
  // Indexes 0 to 2, one per entry in cbLang.
  for (int language = 0; language < 3; ++language) {
    SCOPED_TRACE(language);
    prompts = {};
    auto w = make();
    auto* list = child<QComboBox>(*w, "cbLang");
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(1), QStringLiteral("Казахский KZ"));
    EXPECT_FALSE(list->isVisible());
    list->setCurrentIndex(language);
    // A separate LanguageFile loaded from the same file, so the expected texts come from the file,
    // not from constants here.
    lumora::converter::LanguageFile expected;
    ASSERT_TRUE(expected.load(kLangs));
    expected.setLanguage(language);
    for (const QString& name : relabelled) {
      QWidget* control = w->findChild<QWidget*>(name);
      ASSERT_NE(control, nullptr) << name.toStdString();
      // Every name in relabelled must be a QLabel or a QPushButton, because the button cast is
      // used without a null check.
      const QString text = qobject_cast<QLabel*>(control) ? qobject_cast<QLabel*>(control)->text()
                                                          : qobject_cast<QPushButton*>(control)->text();
      EXPECT_EQ(text, expected.text(name)) << name.toStdString();
      EXPECT_FALSE(text.trimmed().isEmpty()) << name.toStdString();
    }
    // Each step's header in the chosen language.
    toPreview(*w);
    ASSERT_EQ(w->currentStep(), 4);
    // Walks back from step 4 to step 2, checking header keys lbHeaderStep3 down to lbHeaderStep1,
    // that is, the step minus one.
    for (int step = 4; step >= 2; --step) {
      EXPECT_EQ(child<QLabel>(*w, "lbHeader")->text(), expected.text(QStringLiteral("lbHeaderStep%1").arg(step - 1)));
      if (language == 1) shot(*w, QStringLiteral("kz-%1").arg(step));
      // No click after step 2, so the loop ends on the details step.
      if (step > 2) click(*w, "btnPrior");
    }
    // Every button, not only those listed, must carry text in each language.
    for (QPushButton* b : w->findChildren<QPushButton*>()) EXPECT_FALSE(b->text().isEmpty()) << b->objectName().toStdString();
    // The progress label only speaks while something runs.
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->pixmap().isNull() && l->objectName() != QStringLiteral("lbProcess")) {
        EXPECT_FALSE(l->text().isEmpty()) << l->objectName().toStdString();
      }
  }
  // Without the file the program's own Russian texts show.
  prompts = {};
  // The empty temporary folder holds no langs.ini, so the wizard shows its built-in Russian texts.
  auto bare = make(dir.filePath(QStringLiteral("langs.ini")));
  EXPECT_EQ(child<QLabel>(*bare, "lbHeader")->text(),
            QStringLiteral("Добро пожаловать в конвертер заданий! Мастер поможет Вам создать базу с заданиями. "
                           "Заполните форму:"));
  EXPECT_EQ(child<QLabel>(*bare, "lbStep3")->text(), QStringLiteral("Сохранение\nбазы заданий"));
}

// The editor's context menu cuts, copies and pastes.
TEST_F(Wizard, EditorContextMenu) {
  auto w = make();
  toText(*w, QStringLiteral("1. Один"));
  auto* editor = child<QTextEdit>(*w, "reFullText");
  editor->selectAll();
  // Opens the editor's context menu and uses it. The queued lambda records each item's text,
  // closes the menu, then triggers the item whose text matches.
  const auto useMenu = [&](const QString& item) {
    QStringList items;
    // Queued with zero delay, so it runs after the emit below has opened the menu, when the menu
    // is the active popup widget.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions()) {
        items << a->text();
        if (a->text() == item) chosen = a;
      }
      menu->close();
      if (chosen) chosen->trigger();
    });
    emit editor->customContextMenuRequested(QPoint(5, 5));
    return items;
  };
  EXPECT_EQ(useMenu(QStringLiteral("Вырезать")),
            (QStringList{QStringLiteral("Вырезать"), QStringLiteral("Копировать"), QStringLiteral("Вставить")}));
  // Cutting the whole text empties the editor and turns "Далее" off.
  EXPECT_TRUE(editor->toPlainText().isEmpty());
  EXPECT_FALSE(enabled(*w, "btnNext"));
  useMenu(QStringLiteral("Вставить"));
  // The cut text is still on the clipboard, so two pastes give it twice with nothing between.
  useMenu(QStringLiteral("Вставить"));
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("1. Один1. Один"));
  editor->selectAll();
  // Cleared so the copy check cannot pass on text left from the cut.
  QApplication::clipboard()->clear();
  useMenu(QStringLiteral("Копировать"));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1. Один1. Один"));
}

TEST(WizardInstallation, LanguageFileSitsBesideTheProgram) {
  // The build must put langs.ini into the program's folder, and its bytes must equal the source
  // file's.
  QFile built(QStringLiteral(KVXCONVERTER_DIR "/langs.ini"));
  QFile source(kLangs);
  ASSERT_TRUE(built.open(QIODevice::ReadOnly));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  EXPECT_EQ(built.readAll(), source.readAll());
}

}  // namespace
