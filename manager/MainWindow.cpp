/*
 * The manager's main window: five section buttons, a header, a toolbar with a search box, and a
 * grid over model_ seen through the sorting and filtering proxy_. A section button calls
 * selectTable, which sends a select command through the ServerSession and passes the reply to
 * parseData; a table reply refills model_, keeps or resets widths and the current row, and shows
 * the tools listed for that table in kToolSections, while an OK message reloads the shown table
 * through refreshTable. Toolbar actions take the current row's id from model_ and open editors,
 * send update or delete commands, or open analysis windows, exports and the report viewer.
 * resFilter_ is shared by the results list, its refreshes and every analysis window, and idGroup_
 * by the class list, its refreshes and pupil additions.
 */
#include "manager/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "manager/AnalysisWindow.h"
#include "manager/BulkPupilsDialog.h"
#include "manager/ConnectionDialog.h"
#include "manager/ItemStatsWindow.h"
#include "manager/KeyStore.h"
#include "manager/Prompts.h"
#include "manager/ReportViewer.h"
#include "manager/ResultFilterDialog.h"
#include "manager/ResultQueries.h"
#include "manager/RowLists.h"
#include "manager/ScoreChartsWindow.h"
#include "manager/ServerSession.h"
#include "manager/SpreadsheetExport.h"
#include "manager/SummaryDialog.h"
#include "manager/TestSwitch.h"
#include "manager/TransferActions.h"
#include "manager/WaitDialog.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// One section: the object name of its sidebar button, the caption shown in the header, the table
// name sent with select, and the header icon.
struct Section {
  const char* button;
  const char* caption;
  const char* table;
  QStyle::StandardPixmap icon;
};

// By Tag - 1; the sixth is the item analysis, reached only through its tool.
const Section kSections[] = {
    {"btnBases", "Базы", "bases", QStyle::SP_DriveHDIcon},
    {"btnTests", "Тесты", "tests", QStyle::SP_FileDialogDetailedView},
    {"btnGroups", "Классы", "groups", QStyle::SP_DirHomeIcon},
    {"btnSeans", "Сеансы", "sessions", QStyle::SP_ComputerIcon},
    {"btnResults", "Результаты", "results", QStyle::SP_FileDialogInfoView},
    {"tlbAnalys", "Поэлементный анализ", "analys", QStyle::SP_FileDialogContentsView},
};

// Which sections show each tool: a section shows a tool when its name
// occurs in the tool's list.
const std::pair<const char*, const char*> kToolSections[] = {
    {"tlbAdd", "tests,groups,users,"},       {"tlbEdit", "tests,groups,users,"},
    {"tlbUpload", "bases,tests"},            {"tlbSave", "bases,tests"},
    {"tlbDelete", "bases,tests,groups,users,sessions,"},
    {"tlbUsers", "groups"},                  {"tlbSearch", "results"},
    {"tlbList", "results"},                  {"tlbExcel", "results,svodn"},
    {"tlbSvodn", "results,svodn"},           {"tlbAddUsers", "users"},
    {"tlbAnalys", "results"},                {"tlbItems", "results"},
    {"tlbScores", "results"},
};

// Used by deleteQuestion in place of the usual delete question when the sessions table is shown.
const QString kCloseSessionQuestion =
    "Сеанс будет завершён с проверкой: сохранённые ответы учащегося будут проверены и записаны в результаты. "
    "Завершить с проверкой выбранный сеанс?";

}  // namespace

MainWindow::MainWindow(ServerSession& session, KeyStore& keys, const QString& programDir, QWidget* parent)
    : QMainWindow(parent), session_(session), keys_(keys), programDir_(programDir) {
  setWindowTitle("Менеджер Lumora");
  setFont(QFont("Tahoma"));
  setMinimumSize(640, 480);
  resize(800, 600);
  session_.prompts().setParent(this);
  wait_ = new WaitDialog(this);
  // The session gets a pointer to this dialog; the destructor sets it back to null.
  session_.setWaitDialog(wait_);

  auto* central = new QWidget(this);
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  setCentralWidget(central);

  auto* pnlLeft = new QWidget(central);
  pnlLeft->setObjectName("pnlLeft");
  pnlLeft->setFixedWidth(131);
  pnlLeft->setStyleSheet("#pnlLeft { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1d4f91, stop:1 #6b9bd1); }");
  auto* left = new QVBoxLayout(pnlLeft);
  left->setContentsMargins(5, 80, 5, 5);
  // Only the first five sections get buttons; button i selects tag i + 1, so the first button asks
  // for kSections[0].
  for (int i = 0; i < 5; ++i) {
    auto* b = new QPushButton(kSections[i].caption, pnlLeft);
    b->setObjectName(kSections[i].button);
    b->setFixedSize(120, 40);
    QFont f("Tahoma");
    f.setPixelSize(15);
    b->setFont(f);
    connect(b, &QPushButton::clicked, this, [this, i] { selectTable(i + 1); });
    sectionButtons_[i] = b;
    left->addWidget(b);
  }
  left->addStretch();
  outer->addWidget(pnlLeft);

  auto* right = new QVBoxLayout;
  right->setSpacing(0);
  outer->addLayout(right, 1);

  auto* pnlTop = new QWidget(central);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setFixedHeight(65);
  pnlTop->setStyleSheet("#pnlTop { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1d4f91, stop:1 #3c78c3); }");
  auto* top = new QHBoxLayout(pnlTop);
  imgIcon_ = new QLabel(pnlTop);
  imgIcon_->setFixedSize(56, 56);
  // kNoSectionCaption stays until the first successful select replaces it.
  lblCaption_ = new QLabel(kNoSectionCaption, pnlTop);
  QFont captionFont("Tahoma");
  captionFont.setPixelSize(21);
  lblCaption_->setFont(captionFont);
  lblCaption_->setStyleSheet("color: white;");
  auto* btnConnection = new QPushButton("Подключение…", pnlTop);
  auto* btnExit = new QPushButton("Выход", pnlTop);
  btnExit->setObjectName("Button6");
  connect(btnConnection, &QPushButton::clicked, this, &MainWindow::editConnection);
  connect(btnExit, &QPushButton::clicked, this, &QWidget::close);
  top->addWidget(imgIcon_);
  top->addWidget(lblCaption_, 1);
  top->addWidget(btnConnection);
  top->addWidget(btnExit);
  right->addWidget(pnlTop);

  tlbMain_ = new QToolBar(central);
  tlbMain_->setIconSize(QSize(32, 32));
  buildToolbar();
  auto* toolRow = new QHBoxLayout;
  toolRow->addWidget(tlbMain_, 1);
  edtSearch_ = new QLineEdit(central);
  edtSearch_->setPlaceholderText("Поиск в списке");
  edtSearch_->setClearButtonEnabled(true);
  edtSearch_->setMaximumWidth(220);
  toolRow->addWidget(edtSearch_);
  right->addLayout(toolRow);

  pnlNotice_ = new QWidget(central);
  auto* notice = new QHBoxLayout(pnlNotice_);
  notice->setContentsMargins(8, 2, 8, 2);
  // parseData shows this panel for a results list whose filter has no WHERE and that has at least
  // 50 data rows.
  notice->addWidget(new QLabel("Показаны только 50 последних результатов.", pnlNotice_), 1);
  auto* btnAll = new QPushButton("Показать все", pnlNotice_);
  connect(btnAll, &QPushButton::clicked, this, &MainWindow::showAllResults);
  notice->addWidget(btnAll);
  pnlNotice_->setStyleSheet("background: #fff6d5;");
  pnlNotice_->hide();
  right->addWidget(pnlNotice_);

  // The grid shows proxy_, which sorts by ReplyTableModel::SortRole and matches the search text in
  // any column (key column -1) regardless of case, so view rows differ from model_ rows and are
  // mapped by currentRow and selectRow.
  proxy_.setSourceModel(&model_);
  proxy_.setSortRole(ReplyTableModel::SortRole);
  proxy_.setFilterKeyColumn(-1);
  proxy_.setFilterCaseSensitivity(Qt::CaseInsensitive);
  connect(edtSearch_, &QLineEdit::textChanged, &proxy_, &QSortFilterProxyModel::setFilterFixedString);
  stgData_ = new QTableView(central);
  stgData_->setObjectName("stgData");
  stgData_->setModel(&proxy_);
  stgData_->setSelectionBehavior(QAbstractItemView::SelectRows);
  stgData_->setSelectionMode(QAbstractItemView::SingleSelection);
  stgData_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stgData_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Sort indicator -1 starts the grid unsorted, in the order the server sent.
  stgData_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  stgData_->setSortingEnabled(true);
  stgData_->verticalHeader()->hide();
  QFont gridFont("Tahoma");
  gridFont.setPixelSize(13);
  stgData_->setFont(gridFont);
  // Each move of the current row recomputes which row tools are enabled.
  connect(stgData_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { rowChanged(); });
  connect(stgData_, &QTableView::doubleClicked, this, [this] { rowDoubleClicked(); });
  right->addWidget(stgData_, 1);

  auto* pnlBottom = new QWidget(central);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setFixedHeight(41);
  pnlBottom->setStyleSheet("#pnlBottom { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3c78c3, stop:1 #1d4f91); }");
  right->addWidget(pnlBottom);

  odOpen = new QFileDialog(this);
  odOpen->setFileMode(QFileDialog::ExistingFile);
  sdSave = new QFileDialog(this, QString(), QString(), "Базы заданий KVX (*.packbase)");
  sdSave->setAcceptMode(QFileDialog::AcceptSave);
  sdSave->setDefaultSuffix("packbase");
  sdReport = new QFileDialog(this, QString(), QString(), "Файлы MS Excel (*.xlsx)");
  sdReport->setAcceptMode(QFileDialog::AcceptSave);
  sdReport->setDefaultSuffix("xlsx");
  // Default file names offered by the report and list dialogs.
  sdReport->selectFile("Ведомость");
  sdSaveList = new QFileDialog(this, QString(), QString(), "Текстовый документ (*.txt)");
  sdSaveList->setAcceptMode(QFileDialog::AcceptSave);
  sdSaveList->setDefaultSuffix("txt");
  sdSaveList->selectFile("Список тестируемых");

  bulkDialog_ = new BulkPupilsDialog(session_, this);
  transfer_ = new TransferActions(session_, wait_, this);
  resultFilter_ = new ResultFilterDialog(session_, this);
  reportViewer_ = new ReportViewer(session_, wait_, this);
  summaryDialog_ = new SummaryDialog(session_, *this);
  // Hides every tool but tlbRefresh: no section list contains "none", yet the name is not blank.
  showToolButtons("none");
}

// Runs before QWidget deletes the child wait dialog, so the session never keeps a pointer to a
// deleted dialog.
MainWindow::~MainWindow() { session_.setWaitDialog(nullptr); }

// Registers the action in tools_ under its object name; showToolButtons, rowChanged and toolAction
// reach tools only through that map.
QAction* MainWindow::addTool(const char* name, const char* hint, QStyle::StandardPixmap icon) {
  auto* action = tlbMain_->addAction(style()->standardIcon(icon), QString::fromUtf8(hint));
  action->setObjectName(name);
  action->setToolTip(QString::fromUtf8(hint));
  tools_[QString::fromUtf8(name)] = action;
  return action;
}

// Every tool's slot is fixed at creation; tlbOff and tlbOn share switchTest with 0 and 1. Toolbar
// order is the order of these calls, not that of kToolSections.
void MainWindow::buildToolbar() {
  connect(addTool("tlbAdd", "Добавить", QStyle::SP_FileDialogNewFolder), &QAction::triggered, this, &MainWindow::addRecord);
  connect(addTool("tlbAddUsers", "Добавить список", QStyle::SP_FileDialogListView), &QAction::triggered, this,
          &MainWindow::addPupils);
  connect(addTool("tlbUpload", "Добавить из файла", QStyle::SP_ArrowUp), &QAction::triggered, this,
          &MainWindow::uploadFromFile);
  connect(addTool("tlbSave", "Сохранить", QStyle::SP_DialogSaveButton), &QAction::triggered, this,
          &MainWindow::saveToFile);
  connect(addTool("tlbEdit", "Изменить", QStyle::SP_FileDialogContentsView), &QAction::triggered, this,
          &MainWindow::editRecord);
  connect(addTool("tlbDelete", "Удалить", QStyle::SP_TrashIcon), &QAction::triggered, this, &MainWindow::deleteRecord);
  connect(addTool("tlbUsers", "Состав класса", QStyle::SP_DirOpenIcon), &QAction::triggered, this,
          &MainWindow::showPupils);
  connect(addTool("tlbOff", "Отключить", QStyle::SP_MediaStop), &QAction::triggered, this, [this] { switchTest(0); });
  connect(addTool("tlbOn", "Включить", QStyle::SP_MediaPlay), &QAction::triggered, this, [this] { switchTest(1); });
  connect(addTool("tlbSearch", "Поиск", QStyle::SP_FileDialogStart), &QAction::triggered, this,
          &MainWindow::searchResults);
  connect(addTool("tlbSvodn", "Сводный отчет", QStyle::SP_FileDialogInfoView), &QAction::triggered, this,
          &MainWindow::openSummary);
  connect(addTool("tlbAnalys", "Поэлементный анализ", QStyle::SP_ComputerIcon), &QAction::triggered, this,
          &MainWindow::showAnalysis);
  connect(addTool("tlbItems", "Статистика вопросов", QStyle::SP_FileDialogDetailedView), &QAction::triggered, this,
          &MainWindow::showItemStats);
  connect(addTool("tlbScores", "Распределение баллов", QStyle::SP_FileDialogListView), &QAction::triggered, this,
          &MainWindow::showScoreCharts);
  connect(addTool("tlbExcel", "Сохранить в MS Excel", QStyle::SP_DriveFDIcon), &QAction::triggered, this,
          &MainWindow::exportSpreadsheet);
  connect(addTool("tlbList", "Список результатов", QStyle::SP_FileIcon), &QAction::triggered, this,
          &MainWindow::exportResultList);
  connect(addTool("tlbRefresh", "Обновить", QStyle::SP_BrowserReload), &QAction::triggered, this, &MainWindow::refresh);
}

// Returns nullptr for an unknown name and, unlike operator[], adds nothing to the map.
QAction* MainWindow::toolAction(const QString& name) const {
  const auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

QString MainWindow::caption() const { return lblCaption_->text(); }

bool MainWindow::resultsNoticeShown() const { return !pnlNotice_->isHidden(); }

// The window opens on the results section, tag 5.
void MainWindow::start() { selectTable(5); }

// Hides every tool, then shows each tool whose section list contains the section name as a
// substring; for "users" that is tlbAdd, tlbEdit, tlbDelete and tlbAddUsers. A blank name leaves
// all tools hidden, tlbRefresh included. tlbOn and tlbOff are in no list, so only rowChanged shows
// them.
void MainWindow::showToolButtons(const std::string& section) {
  for (auto& [name, action] : tools_) action->setVisible(false);
  const QString s = QString::fromStdString(section).trimmed();
  if (s.isEmpty()) return;
  for (const auto& [name, sections] : kToolSections)
    if (QString::fromUtf8(sections).contains(s)) tools_[name]->setVisible(true);
  tools_["tlbRefresh"]->setVisible(true);
  // Closing a session grades what the pupil saved; the button says so.
  tools_["tlbDelete"]->setText(s == "sessions" ? "Завершить с проверкой" : "Удалить");
  tools_["tlbDelete"]->setToolTip(tools_["tlbDelete"]->text());
}

// Sets all five buttons to 11 points and enlarges the button of tags 1 to 5 to 14; tag 6 enlarges
// none but still takes caption and icon from kSections[5]. The tag must be 1 to 6, as kSections is
// indexed with tag - 1 unchecked.
void MainWindow::setSectionLook(int tag) {
  for (QPushButton* b : sectionButtons_) {
    QFont f = b->font();
    f.setPointSize(11);
    b->setFont(f);
  }
  if (tag >= 1 && tag <= 5) {
    QFont f = sectionButtons_[tag - 1]->font();
    f.setPointSize(14);
    sectionButtons_[tag - 1]->setFont(f);
  }
  lblCaption_->setText(kSections[tag - 1].caption);
  imgIcon_->setPixmap(style()->standardIcon(kSections[tag - 1].icon).pixmap(48, 48));
}

// Tags 5 and 6 send resFilter_ as the select data, the others send none. sectionTag_ and the look
// change only after a successful command, so a failed request leaves the previous section shown.
bool MainWindow::selectTable(int tag) {
  if (tag < 1 || tag > 6) return false;
  const std::string table = kSections[tag - 1].table;
  const std::string data = tag >= 5 ? resFilter_ : std::string();
  if (!sendCommand(table, "select", data, -1)) return false;
  sectionTag_ = tag;
  setSectionLook(tag);
  return true;
}

// False only when the session fails; parseData itself always returns true.
bool MainWindow::sendCommand(const std::string& table, const std::string& action, const std::string& data,
                             std::int64_t id) {
  protocol::ActionReply reply;
  if (!session_.sendCommand(table, action, data, id, reply)) return false;
  return parseData(reply);
}

// Handles a reply of any command: a table reply refills the grid, an OK message reloads the
// current table, and any other reply changes nothing.
bool MainWindow::parseData(const protocol::ActionReply& reply) {
  const TDataInfo& record = reply.record;
  if (record.dType == "table") {
    showToolButtons("none");
    // The current row and column widths are taken before fill, so a refill of the same table keeps
    // the user's place and widths.
    const int r0 = currentRow();
    QVector<int> widths;
    for (int c = 0; c < model_.columnCount(); ++c) widths.push_back(stgData_->columnWidth(c));
    const ReplyTableModel::FillResult result = model_.fill(record);
    if (result == ReplyTableModel::FillResult::BadPayload) session_.prompts().error(kBadPayload);
    // A new table, or a bad payload that changed the column count, clears the search and sorting
    // and takes widths from the reply's columns; otherwise the saved widths are put back column by
    // column.
    if (result == ReplyTableModel::FillResult::NewTable || (result == ReplyTableModel::FillResult::BadPayload &&
                                                            widths.size() != model_.columnCount())) {
      edtSearch_->clear();
      stgData_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
      proxy_.sort(-1);
      for (int c = 0; c < static_cast<int>(model_.columns().size()); ++c)
        stgData_->setColumnWidth(c, model_.columns()[c].width);
    } else {
      for (int c = 0; c < widths.size(); ++c) stgData_->setColumnWidth(c, widths[c]);
    }
    // A new table starts at row 0; otherwise the previous model row is kept, clamped into range,
    // so row 7 after a reply with 5 rows selects row 4 and no current row selects row 0.
    if (result == ReplyTableModel::FillResult::NewTable) selectRow(0);
    else selectRow(std::min(std::max(r0, 0), model_.rowCount() - 1));
    // The tools follow the reply's record name, which may differ from the table that was asked
    // for.
    showToolButtons(record.name);
    pnlNotice_->setVisible(model_.name() == "results" && resFilter_.find("WHERE") == std::string::npos &&
                           model_.dataRows() >= 50);
    // Called directly so row tools and the tests on/off pair are set again after showToolButtons,
    // even when the selection did not move and no signal fired.
    rowChanged();
  } else if (record.dType == "message" && record.data == "OK") {
    refreshTable();
  }
  return true;
}

// Repeats the last select for the shown table: the class list sends idGroup_ as id and resFilter_
// as data, results keep resFilter_, the summary is rebuilt by refreshSummary. Before any table is
// shown nothing is sent.
void MainWindow::refreshTable() {
  const std::string& name = model_.name();
  if (name.empty()) return;
  if (name == "users") sendCommand("users", "select", resFilter_, idGroup_);
  else if (name == "results") sendCommand("results", "select", resFilter_, -1);
  else if (name == "svodn") refreshSummary();
  else sendCommand(name, "select", "", -1);
}

// The model_ row under the view's current index, or -1 when there is none.
int MainWindow::currentRow() const {
  const QModelIndex index = stgData_->currentIndex();
  if (!index.isValid()) return -1;
  return proxy_.mapToSource(index).row();
}

// Takes a model_ row; a row hidden by the search filter maps to an invalid index and is not
// selected.
void MainWindow::selectRow(int row) {
  if (row < 0 || row >= model_.rowCount()) return;
  const QModelIndex index = proxy_.mapFromSource(model_.index(row, 0));
  if (!index.isValid()) return;
  stgData_->setCurrentIndex(index);
  stgData_->selectRow(index.row());
}

// Selects the first data row whose field equals value; true only if that row became current, which
// fails when the search filter hides it.
bool MainWindow::selectRowWhere(const std::string& field, const std::string& value) {
  for (int r = 0; r < model_.dataRows(); ++r)
    if (model_.value(r, field) == value) {
      selectRow(r);
      return currentRow() == r;
    }
  return false;
}

void MainWindow::rowChanged() {
  const int row = currentRow();
  const bool rowOk = model_.rowId(row) >= 0;
  // A row whose id is damaged gets no actions rather than acting on row 0.
  for (const char* name : {"tlbEdit", "tlbDelete", "tlbUsers", "tlbOn", "tlbOff", "tlbSave"})
    tools_[name]->setEnabled(rowOk);
  // For tests, tlbOff shows when enable is "1" and tlbOn when it is "0"; any other value, or no
  // valid row, shows neither.
  if (model_.name() == "tests") {
    const std::string enable = rowOk ? model_.value(row, "enable") : std::string();
    tools_["tlbOff"]->setVisible(enable == "1");
    tools_["tlbOn"]->setVisible(enable == "0");
  }
  // Adding needs no selected row, so tlbAdd stays enabled even when the other row tools are off.
  tools_["tlbAdd"]->setEnabled(true);
}

// The callback may run after this window is gone; the QPointer makes it do nothing then, and it
// reloads only while tests are still shown.
TestEditor* MainWindow::openTestEditor(std::int64_t id) {
  QPointer<MainWindow> self(this);
  return testEditors_.open(session_, id, this, [self] { if (self && self->model_.name() == "tests") self->refreshTable(); },
                           editorRunner);
}

bool MainWindow::openEditor(EditMode mode, std::int64_t id, std::int64_t parentId) {
  return RecordEditor::open(session_, mode, id, parentId, this, editorRunner);
}

// Groups and pupils use editors whose saved result triggers the reload here; the test editor
// reloads through its own callback. Other tables add nothing.
void MainWindow::addRecord() {
  const std::string& name = model_.name();
  bool saved = false;
  if (name == "groups") saved = openEditor(EditMode::Group, -1, -1);
  else if (name == "users") saved = openEditor(EditMode::Pupil, -1, idGroup_);
  else if (name == "tests") openTestEditor(-1);
  if (saved) refreshTable();
}

// Same dispatch as addRecord, with the current row's id; a row without a valid id does nothing.
void MainWindow::editRecord() {
  const std::int64_t id = model_.rowId(currentRow());
  if (id < 0) return;
  const std::string& name = model_.name();
  bool saved = false;
  if (name == "groups") saved = openEditor(EditMode::Group, id, -1);
  else if (name == "users") saved = openEditor(EditMode::Pupil, id, idGroup_);
  else if (name == "tests") openTestEditor(id);
  if (saved) refreshTable();
}

// Lists tests that have a rule for the base at row: refreshes the test cache, fetches each test's
// rules, keeps those with the base's "subject, theme" text and checks the rule's id_base. Each
// test is named once; a failed request skips that test or rule, and a bad base id or failed
// refresh gives an empty list. It makes one request per test plus one per rule with a matching
// text.
QStringList MainWindow::testsUsingBase(int row) {
  QStringList names;
  const std::int64_t baseId = model_.rowId(row);
  const std::string baseName = model_.value(row, "subject") + ", " + model_.value(row, "theme");
  if (baseId < 0 || !session_.refreshList("tests")) return names;
  // Copied by value, so walking the tests does not depend on the session's cache during the
  // requests below.
  const nlohmann::ordered_json tests = session_.caches.tests;
  for (int t = 0; t < rowCount(tests); ++t) {
    const std::int64_t testId = idAt(tests, t);
    if (testId < 0) continue;
    const protocol::ActionReply rules = session_.requestCommand("test_rules", "select", "", testId);
    if (!rules.ok()) continue;
    const nlohmann::ordered_json ruleRows = parseRows(rules.record.data);
    for (int r = 0; r < rowCount(ruleRows); ++r) {
      // The list names bases by their texts; the rule itself says which one.
      if (rowValue(ruleRows, r, "base_name") != baseName) continue;
      const protocol::ActionReply rule = session_.requestCommand("test_rules", "get", "", idAt(ruleRows, r));
      TRule record;
      if (rule.ok() && record.FromJson(rule.record.data) && record.id_base == baseId) {
        names << QString::fromStdString(rowValue(tests, t, "subject"));
        break;
      }
    }
  }
  return names;
}

// Sessions and classes have their own questions; a base used by tests names those tests before the
// common question.
QString MainWindow::deleteQuestion(const std::string& table, int row) {
  if (table == "sessions") return kCloseSessionQuestion;
  if (table == "groups")
    return classDeleteQuestion(session_, model_.rowId(row), QString::fromStdString(model_.value(row, "name")));
  if (table == "bases") {
    const QStringList tests = testsUsingBase(row);
    if (!tests.isEmpty())
      return "Вместе с базой будут удалены её правила из тестов: «" + tests.join("», «") + "».\n" + kDeleteQuestion;
  }
  return kDeleteQuestion;
}

// Nothing is sent without confirmation; the server's OK reply reloads the table through parseData.
void MainWindow::deleteRecord() {
  const int row = currentRow();
  const std::int64_t id = model_.rowId(row);
  if (id < 0) return;
  const std::string table = model_.name();
  if (!session_.prompts().dangerQuestion(deleteQuestion(table, row))) return;
  sendCommand(table, "delete", "", id);
}

// idGroup_ and the caption change only when the class list loads; later refreshes and pupil
// additions reuse idGroup_.
void MainWindow::showPupils() {
  const std::int64_t id = model_.rowId(currentRow());
  if (id < 0 || model_.name() != "groups") return;
  if (sendCommand("users", "select", "", id)) {
    idGroup_ = id;
    lblCaption_->setText("Состав класса");
  }
}

void MainWindow::addPupils() {
  if (model_.name() != "users") return;
  // When bulkRunner is set it replaces the dialog's own execute; the list is reloaded either way.
  if (bulkRunner) bulkRunner(*bulkDialog_, idGroup_);
  else bulkDialog_->execute(idGroup_);
  refreshTable();
}

// Turning off sends an update; enable 0 gives the data [{"enable":0}]. Turning on goes through
// switchTestOn, which reloads only when it succeeds.
void MainWindow::switchTest(int enable) {
  const std::int64_t id = model_.rowId(currentRow());
  if (id < 0 || model_.name() != "tests") return;
  if (enable == 1) {
    // Only a test whose marks cover every score goes live.
    if (switchTestOn(session_, id)) refreshTable();
    return;
  }
  sendCommand("tests", "update", "[{\"enable\":" + std::to_string(enable) + "}]", id);
}

// Before any table has been shown, refresh opens the results section.
void MainWindow::refresh() {
  if (!model_.name().empty()) refreshTable();
  else selectTable(5);
}

// Rows at or past dataRows, such as the row shown for an empty list, are ignored. A usable edit
// tool edits; otherwise a results row opens its session report.
void MainWindow::rowDoubleClicked() {
  if (currentRow() < 0 || currentRow() >= model_.dataRows()) return;
  if (tools_["tlbEdit"]->isVisible() && tools_["tlbEdit"]->isEnabled()) editRecord();
  else if (model_.name() == "results") openReport(currentRow());
}

// refreshTable reuses resFilter_, so later refreshes keep the full list.
void MainWindow::showAllResults() {
  resFilter_ = kAllResultsFilter;
  sendCommand("results", "select", resFilter_, -1);
}

// The analysis windows work on the results now filtered; each opens beside
// the main window, so that several views can be compared.
void MainWindow::showAnalysis() {
  // The window belongs to this one and deletes itself when closed, so a failed load is disposed of
  // by close().
  auto* w = new AnalysisWindow(session_, resFilter_, this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  if (w->load()) w->show();
  else w->close();
}

// Preselects the test of the current results row, or none; the window is shown before load runs.
void MainWindow::showItemStats() {
  auto* w = new ItemStatsWindow(session_, resFilter_, this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  const int row = currentRow();
  if (!w->prepare(model_.name() == "results" && row >= 0 ? model_.value(row, "test_name") : std::string())) {
    w->close();
    return;
  }
  w->show();
  w->load();
}

void MainWindow::showScoreCharts() {
  auto* w = new ScoreChartsWindow(session_, resFilter_, this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  if (w->load()) w->show();
  else w->close();
}

// The shown table is reloaded only when the connection dialog is accepted.
void MainWindow::editConnection() {
  ConnectionDialog dialog(session_, keys_, programDir_, this);
  if (dialog.exec() == QDialog::Accepted) refresh();
}

// The callback reloads the shown table once the upload is done.
void MainWindow::uploadFromFile() {
  transfer_->upload(model_.name(), model_.rows(), [this] { refreshTable(); });
}

// Only a data row can be saved; the placeholder row and no selection do nothing.
void MainWindow::saveToFile() {
  const int row = currentRow();
  if (row < 0 || row >= model_.dataRows()) return;
  transfer_->save(model_.name(), model_.rows(), row);
}

// The window closes only when the user confirms kCloseQuestion.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (session_.prompts().question(kCloseQuestion)) event->accept();
  else event->ignore();
}

// The path comes from saveRunner when set, otherwise from the dialog; an empty path cancels. Only
// rows the grid shows are written, in its order, and the summary table adds summaryLegend_. On
// success the user may open the file, through openFile when set or the system's handler.
void MainWindow::exportSpreadsheet() {
  const std::string table = model_.name();
  const QString target = saveRunner ? saveRunner(*sdReport)
                                    : (sdReport->exec() == QDialog::Accepted && !sdReport->selectedFiles().isEmpty()
                                           ? sdReport->selectedFiles().constFirst()
                                           : QString());
  if (target.isEmpty()) return;
  const nlohmann::ordered_json rows = shownRows();
  QString error;
  if (!exportTable(templatePath(programDir_, table), target, table, model_.columns(), rows,
                   table == "svodn" ? summaryLegend_ : QString(), QDate::currentDate(), error)) {
    session_.prompts().error(kReportFailed);
    return;
  }
  if (!session_.prompts().question(kReportDone)) return;
  if (openFile)
    openFile(target);
  else
    QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

nlohmann::ordered_json MainWindow::shownRows() const {
  // The row the grid shows for an empty list is no data row.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // Walks proxy rows in view order, so the search filter and sorting carry into exports.
  for (int r = 0; r < proxy_.rowCount(); ++r) {
    const int row = proxy_.mapToSource(proxy_.index(r, 0)).row();
    if (row < model_.dataRows()) rows.push_back(model_.rows()[static_cast<std::size_t>(row)]);
  }
  return rows;
}

void MainWindow::searchResults() {
  if (model_.name() != "results") return;
  if (resultFilter_->execute(resFilter_)) refreshTable();
}

void MainWindow::exportResultList() {
  if (model_.name() != "results") return;
  if (sdSaveList->exec() != QDialog::Accepted || sdSaveList->selectedFiles().isEmpty()) return;
  saveResultList(sdSaveList->selectedFiles().front());
}

// Writes the shown rows as list lines; a failure names the path and error, and success shows a
// message.
bool MainWindow::saveResultList(const QString& path) {
  QString error;
  if (!writeResultList(path, resultListLines(shownRows()), error)) {
    session_.prompts().error("Не удалось сохранить файл " + path + ":\n" + error);
    return false;
  }
  session_.prompts().information("Файл успешно сохранен");
  return true;
}

void MainWindow::openReport(int row) {
  if (model_.name() != "results" || row < 0 || row >= model_.dataRows()) return;
  const QString session = QString::fromStdString(model_.value(row, "id_session"));
  // The report address is the server address followed by reports/<id_session>.html, e.g.
  // id_session 42 gives <address>reports/42.html.
  reportViewer_->execute(QUrl(session_.serverAddress() + "reports/" + session + ".html"));
}

void MainWindow::openSummary() { summaryDialog_->execute(); }

// Falls back to a plain svodn select when requestSummary fails.
void MainWindow::refreshSummary() {
  // The summary window's class, dates and ticks as they are now; with no
  // test ticked there is no summary to repeat.
  protocol::ActionReply reply;
  if (summaryDialog_->requestSummary(reply)) parseData(reply);
  else sendCommand("svodn", "select", "", -1);
}

void MainWindow::showSummary(const protocol::ActionReply& reply, const QString& legend) {
  model_.forgetName();
  parseData(reply);
  // The legend is kept for exportSpreadsheet, which adds it only while the svodn table is shown.
  summaryLegend_ = legend;
  // Which attempt the scores are is part of what the table says.
  lblCaption_->setText("Сводный отчет: " + attemptNote(summaryDialog_->attempt()));
}

}  // namespace lumora::manager
