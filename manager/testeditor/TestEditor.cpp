/*
 * Builds the test editor window: a settings page and two record list pages in tabs between two
 * coloured strips, with back, next and save buttons. TestEditors keeps one editor per stored test.
 * Execute loads or presets fTest and fills the pages. The record pages read the test id from fTest
 * and call ensureInserted before adding, which stores a new, named test switched off, so that
 * rules and bands have a test to belong to. insertedOff_ marks such a test as unsaved until
 * "Сохранить и закрыть" stores the settings, raises the version and closes. closeEvent asks before
 * changes are lost, unless a successful save set closing_.
 */
#include "manager/testeditor/TestEditor.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

namespace {

const char* const kStripStyle =
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3c78c3, stop:1 #1d4f91); color: white;";

}  // namespace

TestEditor::TestEditor(ServerSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), session_(session) {
  // The window is deleted when closed, which is why TestEditors holds QPointers that turn null.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Настройка теста");
  setMinimumSize(480, 360);
  resize(640, 460);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* top = new QLabel("  Настройка теста", this);
  top->setObjectName("imgTop");
  top->setFixedHeight(41);
  top->setStyleSheet(QString(kStripStyle) + "font-weight: bold; font-size: 14px;");
  layout->addWidget(top);

  pgTest = new QTabWidget(this);
  settingsPage_ = new TestSettingsPage(this);
  // The pages keep a reference to editorRunner and read it at each use, so a runner set after
  // construction, as TestEditors::open does, still reaches them.
  rulesPage_ = new RulesPage(session_, editorRunner, this);
  marksPage_ = new MarkBandsPage(session_, editorRunner, this);
  for (RecordListPage* page : {static_cast<RecordListPage*>(rulesPage_), static_cast<RecordListPage*>(marksPage_)}) {
    // The id is read from fTest at each call, so the pages follow an insert made later.
    page->testId = [this] { return static_cast<std::int64_t>(fTest.id); };
    page->ensureTest = [this] { return ensureInserted(); };
  }
  // The marks page shows the rules' totals, so the bands can be matched to the highest score.
  rulesPage_->onTotals = [this](const QString& totals) { marksPage_->info->setText(totals); };
  // The parts' fields, under the names the window has always given them.
  tbsInfo = settingsPage_;
  tbsRules = rulesPage_;
  tbsMark = marksPage_;
  edtName = settingsPage_->edtName;
  cmbTimeLimit = settingsPage_->cmbTimeLimit;
  cmbShuffle = settingsPage_->cmbShuffle;
  cmbShowQuest = settingsPage_->cmbShowQuest;
  cmbShowAnswer = settingsPage_->cmbShowAnswer;
  spnAttempts = settingsPage_->spnAttempts;
  stgRules = rulesPage_->grid;
  stgMark = marksPage_->grid;
  pnlInfo = rulesPage_->info;
  pnlInfo2 = marksPage_->info;
  lblRuleWarnings = rulesPage_->lblRuleWarnings;
  tlbRulesAdd = rulesPage_->tlbAdd;
  tlbRulesEdit = rulesPage_->tlbEdit;
  tlbRulesDelete = rulesPage_->tlbDelete;
  tlbRulesRefresh = rulesPage_->tlbRefresh;
  tlbMarkAdd = marksPage_->tlbAdd;
  tlbMarkEdit = marksPage_->tlbEdit;
  tlbMarkDelete = marksPage_->tlbDelete;
  tlbMarksRefresh = marksPage_->tlbRefresh;
  pgTest->addTab(tbsInfo, "Общая информация");
  pgTest->addTab(tbsRules, "Тестовые задания");
  pgTest->addTab(tbsMark, "Оценка результата");
  auto* middle = new QVBoxLayout;
  middle->setContentsMargins(8, 8, 8, 8);
  middle->addWidget(pgTest);
  layout->addLayout(middle, 1);

  auto* bottom = new QWidget(this);
  bottom->setObjectName("pnlBottom");
  bottom->setFixedHeight(41);
  bottom->setStyleSheet(QString("#pnlBottom { ") + kStripStyle + " }");
  auto* buttons = new QHBoxLayout(bottom);
  buttons->setContentsMargins(8, 4, 8, 4);
  btnPrev = new QPushButton("Назад", bottom);
  btnNext = new QPushButton("Далее", bottom);
  btnClose = new QPushButton("Сохранить и закрыть", bottom);
  buttons->addWidget(btnPrev);
  buttons->addWidget(btnNext);
  buttons->addStretch();
  buttons->addWidget(btnClose);
  layout->addWidget(bottom);

  connect(pgTest, &QTabWidget::currentChanged, this, [this] { pgTestChange(); });
  connect(btnPrev, &QPushButton::clicked, this, [this] { btnPrevClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  // Sets the back and next buttons for the first tab.
  pgTestChange();
}

bool TestEditor::Execute(std::int64_t id) {
  fTest = TTest();
  // Every negative id becomes -1, the mark of a test not on the server.
  fTest.id = static_cast<std::int32_t>(id < 0 ? -1 : id);
  insertedOff_ = false;
  pgTest->setCurrentIndex(0);
  if (id < 0) {
    fTest.subject.clear();
    fTest.time_limit = 30;
    fTest.shuffle = 1;
    fTest.show_questions = 1;
    fTest.show_answers = 1;
    fTest.id_file = newTestFileId();
    fTest.version = 0;
    fTest.attempt_limit = 0;
  } else {
    const protocol::ActionReply reply = session_.requestCommand("tests", "get", "", id);
    TTest loaded;
    // A reply for another test id counts as a failure too.
    if (!reply.ok() || !loaded.FromJson(reply.record.data) || loaded.id != id) {
      session_.prompts().error(kTestOpenError);
      return false;
    }
    fTest = loaded;
  }
  session_.refreshList("bases");
  settingsPage_->fill(fTest);
  // The rules reload also writes the totals into the marks page's info through onTotals.
  tlbRulesRefreshClick();
  tlbMarksRefreshClick();
  pgTestChange();
  updateTitle();
  // Centres the window on its owner's top-level window.
  if (QWidget* owner = parentWidget()) move(owner->window()->geometry().center() - rect().center());
  show();
  return true;
}

// A test stored switched off counts as unsaved even when the fields match fTest.
bool TestEditor::hasUnsavedChanges() { return insertedOff_ || settingsPage_->differsFrom(fTest); }

bool TestEditor::insertTest(bool enable) {
  nlohmann::json object = fTest.AsJson();
  // Pupils see a test only once it is saved whole.
  object["enable"] = enable ? 1 : 0;
  const protocol::ActionReply reply =
      session_.requestCommand("tests", "insert", nlohmann::json::array({object}).dump(), -1);
  std::int64_t newId = 0;
  // On failure fTest.id and insertedOff_ stay as they were.
  if (!reply.ok() || !protocol::newRowId(reply.record.data, newId)) return false;
  fTest.id = static_cast<std::int32_t>(newId);
  insertedOff_ = !enable;
  updateTitle();
  return true;
}

bool TestEditor::ensureInserted() {
  const Prompts::Asking asking(session_.prompts(), this);
  // A test already on the server needs nothing stored.
  if (fTest.id >= 0) return true;
  // A test gets its name before anything of it reaches the server.
  if (edtName->text().trimmed().isEmpty()) {
    session_.prompts().warning(kTestNameMissing);
    pgTest->setCurrentWidget(tbsInfo);
    edtName->setFocus();
    return false;
  }
  // The settings are taken into fTest for the insert and restored on failure, so the editor still
  // holds a new test.
  const TTest taken = settingsPage_->take(fTest);
  const TTest before = fTest;
  fTest = taken;
  if (insertTest(false)) return true;
  fTest = before;
  session_.prompts().warning("Тест не добавлен: сервер не принял его, повторите позже.");
  return false;
}

void TestEditor::updateTitle() {
  const QString name = QString::fromStdString(fTest.subject).trimmed();
  setWindowTitle(name.isEmpty() ? QString("Настройка теста") : "Настройка теста — " + name);
}

void TestEditor::pgTestChange() {
  const int page = pgTest->currentIndex();
  btnPrev->setEnabled(page > 0);
  btnNext->setEnabled(page < pgTest->count() - 1);
}

void TestEditor::btnPrevClick() {
  if (pgTest->currentIndex() > 0) pgTest->setCurrentIndex(pgTest->currentIndex() - 1);
}

void TestEditor::btnNextClick() {
  if (pgTest->currentIndex() < pgTest->count() - 1) pgTest->setCurrentIndex(pgTest->currentIndex() + 1);
}

bool TestEditor::btnCloseClick() {
  const Prompts::Asking asking(session_.prompts(), this);
  if (edtName->text().trimmed().isEmpty()) {
    session_.prompts().warning(kTestNameMissing);
    return false;
  }
  const TTest before = fTest;
  fTest = settingsPage_->take(fTest);
  // Each successful save raises the version by one from the stored value.
  fTest.version = before.version + 1;
  bool stored = false;
  if (fTest.id >= 0) {
    // Saving never switches a test on: that is "Включить", after the bands are checked.
    const nlohmann::json object = fTest.AsJson();
    const protocol::ActionReply reply =
        session_.requestCommand("tests", "update", nlohmann::json::array({object}).dump(), fTest.id);
    stored = reply.ok() && reply.record.data == "OK";
  } else {
    stored = insertTest(false);
  }
  if (!stored) {
    // The version is raised by the save that stores it, not by every try.
    const std::int32_t id = fTest.id;
    // Everything but the id and the stored-off mark goes back to before, so a later try raises the
    // version from the same number.
    const bool inserted = insertedOff_;
    fTest = before;
    fTest.id = id;
    insertedOff_ = inserted;
    session_.prompts().warning("Настройки теста не сохранены: сервер не принял их, повторите позже.");
    return false;
  }
  // The user is told the test is stored switched off when it was new when the save began, or was
  // inserted off during this edit.
  const bool wasNew = insertedOff_ || before.id < 0;
  insertedOff_ = false;
  // closing_ stops closeEvent from asking about unsaved changes.
  closing_ = true;
  if (onSaved) onSaved();
  if (wasNew) session_.prompts().information(kNewTestSavedOff);
  close();
  return true;
}

void TestEditor::tlbRulesAddClick() { rulesPage_->addRecord(); }
void TestEditor::tlbRulesEditClick() { rulesPage_->editRecord(); }
void TestEditor::tlbRulesDeleteClick() { rulesPage_->deleteRecord(); }
void TestEditor::tlbRulesRefreshClick() { rulesPage_->reload(); }
void TestEditor::tlbMarkAddClick() { marksPage_->addRecord(); }
void TestEditor::tlbMarkEditClick() { marksPage_->editRecord(); }
void TestEditor::tlbMarkDeleteClick() { marksPage_->deleteRecord(); }
void TestEditor::tlbMarksRefreshClick() { marksPage_->reload(); }

void TestEditor::closeEvent(QCloseEvent* event) {
  // The question belongs above this window, not above the main window behind it.
  const Prompts::Asking asking(session_.prompts(), this);
  // closing_ is checked first, so a save that closes the window never asks.
  if (!closing_ && hasUnsavedChanges() &&
      !session_.prompts().question(insertedOff_ ? kNewTestUnsavedQuestion : kTestUnsavedQuestion)) {
    event->ignore();
    return;
  }
  event->accept();
}

TestEditor* TestEditors::open(ServerSession& session, std::int64_t id, QWidget* parent,
                              const std::function<void()>& onSaved, const RecordEditor::Runner& runner) {
  // A stored test has at most one editor here; a negative id is never found, so each new test gets
  // its own.
  if (TestEditor* open = find(id)) {
    open->show();
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* editor = new TestEditor(session, parent);
  editor->onSaved = onSaved;
  editor->editorRunner = runner;
  // An editor whose Execute fails is deleted at once and never listed.
  if (!editor->Execute(id)) {
    delete editor;
    return nullptr;
  }
  // Pointers to editors already closed and deleted are dropped before the new one is added.
  std::erase_if(editors_, [](const QPointer<TestEditor>& e) { return e.isNull(); });
  editors_.emplace_back(editor);
  return editor;
}

TestEditor* TestEditors::find(std::int64_t id) const {
  if (id < 0) return nullptr;
  for (const auto& editor : editors_)
    if (editor && editor->testId() == id) return editor.data();
  return nullptr;
}

// Null when the list is empty or the last editor opened has since been closed.
TestEditor* TestEditors::last() const { return editors_.empty() ? nullptr : editors_.back().data(); }

// Counts only editors still alive, skipping null pointers.
int TestEditors::openCount() const {
  int n = 0;
  for (const auto& editor : editors_)
    if (editor) ++n;
  return n;
}

}  // namespace lumora::manager
