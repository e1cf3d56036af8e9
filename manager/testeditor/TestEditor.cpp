#include "manager/testeditor/TestEditor.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>
#include <map>

#include "core/DateTime.h"
#include "core/Random.h"
#include "core/Text.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

const char* const kStripStyle =
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3c78c3, stop:1 #1d4f91); color: white;";

// The yes/no lists: "Да" is 1, "Нет" is 0.
int yesNoValue(const QComboBox* box) { return box->currentIndex() == 0 ? 1 : 0; }
int yesNoPosition(int value) { return (value + 1) % 2 == 0 ? 0 : 1; }

QComboBox* yesNoBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->addItems({"Да", "Нет"});
  return box;
}

QLabel* caption(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

// The integer of a rule row's member; false for anything else.
bool memberInt(const nlohmann::ordered_json& rows, int row, const char* field, long long& out, std::string& bad) {
  const std::string text = rowValue(rows, row, field);
  std::int64_t value = 0;
  if (!ParseInt64(text, value)) {
    bad = text;
    return false;
  }
  out = value;
  return true;
}

}  // namespace

const QStringList& timeLimitItems() {
  static const QStringList items{"5 минут",  "10 минут", "15 минут",      "20 минут ", "30 минут", "45 минут",
                                 "60 минут", "1 час 30 мин.", "2 часа", "3 часа",   "4 часа"};
  return items;
}

const std::vector<int>& timeLimitMinutes() {
  static const std::vector<int> minutes{5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 240};
  return minutes;
}

int timeLimitPosition(int minutes) {
  const auto& list = timeLimitMinutes();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == minutes) return static_cast<int>(i);
  return -1;
}

QString otherTimeLimitText(int minutes) {
  if (minutes <= 0) return "Без ограничения";
  return QString::number(minutes) + " мин.";
}

QString totalsText(long long count, long long maximum) {
  return "Заданий: " + QString::number(count) + "   Макс. балл: " + QString::number(maximum);
}

bool sumRules(const nlohmann::ordered_json& rows, RuleTotals& totals, std::string& bad) {
  RuleTotals sum;
  for (int r = 0; r < std::max(0, rowCount(rows)); ++r) {
    long long count = 0;
    long long ball = 0;
    if (!memberInt(rows, r, "quest_count", count, bad) || !memberInt(rows, r, "ball", ball, bad)) return false;
    sum.count += count;
    sum.maximum += ball * count;
  }
  totals = sum;
  return true;
}

QStringList ruleWarnings(const nlohmann::ordered_json& rows) {
  QStringList warnings;
  std::map<std::string, int> uses;
  for (int r = 0; r < std::max(0, rowCount(rows)); ++r) {
    const QString name = QString::fromStdString(rowValue(rows, r, "base_name"));
    std::int64_t wanted = 0;
    std::int64_t held = 0;
    if (ParseInt64(rowValue(rows, r, "quest_count"), wanted) &&
        ParseInt64(rowValue(rows, r, "base_quest_count"), held) && wanted > held)
      warnings << "Правило " + QString::number(r + 1) + " просит " + QString::number(wanted) +
                      " заданий, а в базе «" + name + "» их " + QString::number(held) +
                      ": из неё не будет выбрано ни одного.";
    const std::string base = rowValue(rows, r, "id_base");
    if (!base.empty() && ++uses[base] == 2)
      warnings << "База «" + name + "» используется в нескольких правилах: задания могут повториться.";
  }
  return warnings;
}

std::int64_t newTestFileId() {
  const double day = NowAsDayNumber();
  return static_cast<std::int64_t>(std::trunc(day * 1000000.0)) * 100000 + Random(100000);
}

TestEditor::TestEditor(ServerSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), session_(session) {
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
  tbsInfo = buildInfoPage();
  tbsRules = buildListPage(true);
  tbsMark = buildListPage(false);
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
  pgTestChange();
}

QWidget* TestEditor::buildInfoPage() {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  l->addWidget(caption("Наименование теста", page));
  edtName = new QLineEdit(page);
  l->addWidget(edtName);
  l->addWidget(caption("Ограничение по времени", page));
  cmbTimeLimit = new QComboBox(page);
  for (int i = 0; i < timeLimitItems().size(); ++i) cmbTimeLimit->addItem(timeLimitItems()[i], timeLimitMinutes()[i]);
  cmbTimeLimit->setCurrentIndex(timeLimitPosition(30));
  l->addWidget(cmbTimeLimit);
  l->addWidget(caption("Перемешивать вопросы", page));
  cmbShuffle = yesNoBox(page);
  l->addWidget(cmbShuffle);
  l->addWidget(caption("Количество попыток", page));
  spnAttempts = new QSpinBox(page);
  spnAttempts->setRange(0, 99);
  // 0, the default, leaves the pupils as many attempts as they like.
  spnAttempts->setSpecialValueText("Без ограничения");
  l->addWidget(spnAttempts);

  auto* line = new QFrame(page);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  l->addWidget(line);
  auto* heading = caption("Вывод результата", page);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  l->addWidget(heading);
  l->addWidget(caption("Выводить задания", page));
  cmbShowQuest = yesNoBox(page);
  l->addWidget(cmbShowQuest);
  l->addWidget(caption("Выводить верный ответ", page));
  cmbShowAnswer = yesNoBox(page);
  l->addWidget(cmbShowAnswer);
  l->addStretch();
  return page;
}

QWidget* TestEditor::buildListPage(bool rulesPage) {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  auto* strip = new QHBoxLayout;
  auto* bar = new QToolBar(page);
  bar->setIconSize(QSize(32, 32));
  bar->setObjectName(rulesPage ? "tlbRule" : "tlbMark");
  const auto tool = [this, bar](const char* name, const QString& hint, QStyle::StandardPixmap icon) {
    QAction* action = bar->addAction(style()->standardIcon(icon), hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    return action;
  };
  auto* info = new QLabel(page);
  info->setMinimumWidth(200);
  strip->addWidget(bar);
  strip->addWidget(info, 1);
  l->addLayout(strip);

  auto* grid = new QTableView(page);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->verticalHeader()->hide();
  l->addWidget(grid, 1);

  if (rulesPage) {
    tlbRulesAdd = tool("tlbRulesAdd", "Добавить", QStyle::SP_FileDialogNewFolder);
    tlbRulesEdit = tool("tlbRulesEdit", "Изменить", QStyle::SP_FileDialogContentsView);
    tlbRulesDelete = tool("tlbRulesDelete", "Удалить", QStyle::SP_TrashIcon);
    tlbRulesRefresh = tool("tlbRulesRefresh", "Обновить", QStyle::SP_BrowserReload);
    connect(tlbRulesAdd, &QAction::triggered, this, [this] { tlbRulesAddClick(); });
    connect(tlbRulesEdit, &QAction::triggered, this, [this] { tlbRulesEditClick(); });
    connect(tlbRulesDelete, &QAction::triggered, this, [this] { tlbRulesDeleteClick(); });
    connect(tlbRulesRefresh, &QAction::triggered, this, [this] { tlbRulesRefreshClick(); });
    connect(grid, &QTableView::doubleClicked, this, [this] { tlbRulesEditClick(); });
    grid->setModel(&rules_);
    stgRules = grid;
    pnlInfo = info;
    lblRuleWarnings = new QLabel(page);
    lblRuleWarnings->setWordWrap(true);
    lblRuleWarnings->setStyleSheet("color: #b00020;");
    lblRuleWarnings->hide();
    l->addWidget(lblRuleWarnings);
  } else {
    tlbMarkAdd = tool("tlbMarkAdd", "Добавить", QStyle::SP_FileDialogNewFolder);
    tlbMarkEdit = tool("tlbMarkEdit", "Изменить", QStyle::SP_FileDialogContentsView);
    tlbMarkDelete = tool("tlbMarkDelete", "Удалить", QStyle::SP_TrashIcon);
    tlbMarksRefresh = tool("tlbMarksRefresh", "Обновить", QStyle::SP_BrowserReload);
    connect(tlbMarkAdd, &QAction::triggered, this, [this] { tlbMarkAddClick(); });
    connect(tlbMarkEdit, &QAction::triggered, this, [this] { tlbMarkEditClick(); });
    connect(tlbMarkDelete, &QAction::triggered, this, [this] { tlbMarkDeleteClick(); });
    connect(tlbMarksRefresh, &QAction::triggered, this, [this] { tlbMarksRefreshClick(); });
    connect(grid, &QTableView::doubleClicked, this, [this] { tlbMarkEditClick(); });
    grid->setModel(&marks_);
    stgMark = grid;
    pnlInfo2 = info;
  }
  return page;
}

bool TestEditor::Execute(std::int64_t id) {
  fTest = TTest();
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
    if (!reply.ok() || !loaded.FromJson(reply.record.data) || loaded.id != id) {
      session_.prompts().error(kTestOpenError);
      return false;
    }
    fTest = loaded;
  }
  session_.refreshList("bases");
  fillInfoPage();
  tlbRulesRefreshClick();
  tlbMarksRefreshClick();
  pgTestChange();
  updateTitle();
  if (QWidget* owner = parentWidget()) move(owner->window()->geometry().center() - rect().center());
  show();
  return true;
}

void TestEditor::fillInfoPage() {
  edtName->setText(QString::fromStdString(fTest.subject));
  // A limit the list lacks (set elsewhere, or none at all) is shown as it
  // is and kept, rather than quietly becoming another one.
  while (cmbTimeLimit->count() > timeLimitItems().size()) cmbTimeLimit->removeItem(cmbTimeLimit->count() - 1);
  int position = timeLimitPosition(fTest.time_limit);
  if (position < 0) {
    cmbTimeLimit->addItem(otherTimeLimitText(fTest.time_limit), fTest.time_limit);
    position = cmbTimeLimit->count() - 1;
  }
  cmbTimeLimit->setCurrentIndex(position);
  cmbShuffle->setCurrentIndex(yesNoPosition(fTest.shuffle));
  cmbShowQuest->setCurrentIndex(yesNoPosition(fTest.show_questions));
  cmbShowAnswer->setCurrentIndex(yesNoPosition(fTest.show_answers));
  spnAttempts->setValue(std::max(0, fTest.attempt_limit));
}

TTest TestEditor::takeSettings() const {
  TTest test = fTest;
  test.subject = edtName->text().toStdString();
  test.time_limit = cmbTimeLimit->currentData().toInt();
  test.shuffle = yesNoValue(cmbShuffle);
  test.show_questions = yesNoValue(cmbShowQuest);
  test.show_answers = yesNoValue(cmbShowAnswer);
  test.attempt_limit = spnAttempts->value();
  return test;
}

bool TestEditor::hasUnsavedChanges() {
  if (insertedOff_) return true;
  const TTest taken = takeSettings();
  return !(taken.subject == fTest.subject && taken.time_limit == fTest.time_limit && taken.shuffle == fTest.shuffle &&
           taken.show_questions == fTest.show_questions && taken.show_answers == fTest.show_answers &&
           taken.attempt_limit == fTest.attempt_limit);
}

bool TestEditor::insertTest(bool enable) {
  nlohmann::json object = fTest.AsJson();
  // Pupils see a test only once it is saved whole.
  object["enable"] = enable ? 1 : 0;
  const protocol::ActionReply reply =
      session_.requestCommand("tests", "insert", nlohmann::json::array({object}).dump(), -1);
  std::int64_t newId = 0;
  if (!reply.ok() || !protocol::newRowId(reply.record.data, newId)) return false;
  fTest.id = static_cast<std::int32_t>(newId);
  insertedOff_ = !enable;
  updateTitle();
  return true;
}

bool TestEditor::ensureInserted() {
  const Prompts::Asking asking(session_.prompts(), this);
  if (fTest.id >= 0) return true;
  // A test gets its name before anything of it reaches the server.
  if (edtName->text().trimmed().isEmpty()) {
    session_.prompts().warning(kTestNameMissing);
    pgTest->setCurrentWidget(tbsInfo);
    edtName->setFocus();
    return false;
  }
  const TTest taken = takeSettings();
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
  fTest = takeSettings();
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
    const bool inserted = insertedOff_;
    fTest = before;
    fTest.id = id;
    insertedOff_ = inserted;
    session_.prompts().warning("Настройки теста не сохранены: сервер не принял их, повторите позже.");
    return false;
  }
  const bool wasNew = insertedOff_ || before.id < 0;
  insertedOff_ = false;
  closing_ = true;
  if (onSaved) onSaved();
  if (wasNew) session_.prompts().information(kNewTestSavedOff);
  close();
  return true;
}

std::int64_t TestEditor::currentRowId(EditMode mode) const {
  const QTableView* grid = mode == EditMode::Rule ? stgRules : stgMark;
  const ReplyTableModel& model = mode == EditMode::Rule ? rules_ : marks_;
  const QModelIndex index = grid->currentIndex();
  if (!index.isValid()) return -1;
  return model.rowId(index.row());
}

void TestEditor::addRow(EditMode mode) {
  if (!ensureInserted()) return;
  if (RecordEditor::open(session_, mode, -1, fTest.id, this, editorRunner)) reloadList(mode);
}

void TestEditor::editRow(EditMode mode) {
  const std::int64_t id = currentRowId(mode);
  if (id < 0) return;
  if (RecordEditor::open(session_, mode, id, fTest.id, this, editorRunner)) reloadList(mode);
}

void TestEditor::deleteRow(EditMode mode) {
  const Prompts::Asking asking(session_.prompts(), this);
  const std::int64_t id = currentRowId(mode);
  if (id < 0) return;
  if (!session_.prompts().warningQuestion(kRuleDeleteQuestion)) return;
  const protocol::ActionReply reply =
      session_.requestCommand(mode == EditMode::Rule ? "test_rules" : "mark_rules", "delete", "", id);
  if (reply.ok() && reply.record.data == "OK") reloadList(mode);
}

void TestEditor::reloadList(EditMode mode) {
  const Prompts::Asking asking(session_.prompts(), this);
  const bool rulesList = mode == EditMode::Rule;
  ReplyTableModel& model = rulesList ? rules_ : marks_;
  QTableView* grid = rulesList ? stgRules : stgMark;
  // Nothing of a new test is on the server yet: its lists stay empty.
  if (fTest.id >= 0) {
    const protocol::ActionReply reply =
        session_.requestCommand(rulesList ? "test_rules" : "mark_rules", "select", "", fTest.id);
    if (!reply.ok() || reply.record.dType != "table") return;
    const bool fresh = model.fill(reply.record) == ReplyTableModel::FillResult::NewTable;
    if (fresh)
      for (int c = 0; c < static_cast<int>(model.columns().size()); ++c)
        grid->setColumnWidth(c, model.columns()[c].width);
  }
  if (model.rowCount() > 0) grid->selectRow(0);
  if (!rulesList) return;

  RuleTotals totals;
  std::string bad;
  if (!sumRules(rules_.rows(), totals, bad)) {
    session_.prompts().error("«" + QString::fromStdString(bad) + "» не является целым числом");
    return;
  }
  pnlInfo->setText(totalsText(totals.count, totals.maximum));
  pnlInfo2->setText(pnlInfo->text());
  const QStringList warnings = ruleWarnings(rules_.rows());
  lblRuleWarnings->setText(warnings.join('\n'));
  lblRuleWarnings->setVisible(!warnings.isEmpty());
}

void TestEditor::tlbRulesAddClick() { addRow(EditMode::Rule); }
void TestEditor::tlbRulesEditClick() { editRow(EditMode::Rule); }
void TestEditor::tlbRulesDeleteClick() { deleteRow(EditMode::Rule); }
void TestEditor::tlbRulesRefreshClick() { reloadList(EditMode::Rule); }
void TestEditor::tlbMarkAddClick() { addRow(EditMode::MarkRule); }
void TestEditor::tlbMarkEditClick() { editRow(EditMode::MarkRule); }
void TestEditor::tlbMarkDeleteClick() { deleteRow(EditMode::MarkRule); }
void TestEditor::tlbMarksRefreshClick() { reloadList(EditMode::MarkRule); }

void TestEditor::closeEvent(QCloseEvent* event) {
  // The question belongs above this window, not above the main window behind it.
  const Prompts::Asking asking(session_.prompts(), this);
  if (!closing_ && hasUnsavedChanges() &&
      !session_.prompts().question(insertedOff_ ? kNewTestUnsavedQuestion : kTestUnsavedQuestion)) {
    event->ignore();
    return;
  }
  event->accept();
}

TestEditor* TestEditors::open(ServerSession& session, std::int64_t id, QWidget* parent,
                              const std::function<void()>& onSaved, const RecordEditor::Runner& runner) {
  if (TestEditor* open = find(id)) {
    open->show();
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* editor = new TestEditor(session, parent);
  editor->onSaved = onSaved;
  editor->editorRunner = runner;
  if (!editor->Execute(id)) {
    delete editor;
    return nullptr;
  }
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

TestEditor* TestEditors::last() const { return editors_.empty() ? nullptr : editors_.back().data(); }

int TestEditors::openCount() const {
  int n = 0;
  for (const auto& editor : editors_)
    if (editor) ++n;
  return n;
}

}  // namespace lumora::manager
