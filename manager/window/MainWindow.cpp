/*
 * The manager's main window has a bar of five section buttons, a caption strip, a toolbar whose
 * tools depend on the section, two notice strips for results, and a grid over ReplyTableModel seen
 * through a sort and search proxy. Every list arrives through sendCommand, which asks the session
 * and passes the reply to parseData. parseData refills the model, keeps widths and selection when
 * the same table comes back, and shows that table's tools, notices and empty hint. Section objects
 * keyed by table name supply the select data, tools, delete questions and row actions. Tools act
 * on currentRow, which is mapped through the proxy to the model's row. resFilter_ is shared by the
 * results list, its notices and the analysis windows.
 */
#include "manager/window/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStatusBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "manager/analysis/AnalysisWindow.h"
#include "manager/catalogue/BulkPupilsDialog.h"
#include "manager/connection/ConnectionDialog.h"
#include "manager/analysis/ItemStatsWindow.h"
#include "manager/connection/KeyStore.h"
#include "manager/connection/Prompts.h"
#include "manager/results/ReportViewer.h"
#include "manager/results/ResultFilterDialog.h"
#include "manager/results/ResultQueries.h"
#include "manager/connection/RowLists.h"
#include "manager/analysis/ScoreChartsWindow.h"
#include "manager/connection/ServerSession.h"
#include "manager/export/SpreadsheetExport.h"
#include "manager/results/SummaryDialog.h"
#include "manager/testeditor/TestSwitch.h"
#include "manager/transfer/TransferActions.h"
#include "manager/connection/WaitDialog.h"
#include "manager/window/AnalysisSection.h"
#include "manager/window/BasesSection.h"
#include "manager/window/GroupsSection.h"
#include "manager/window/PupilsSection.h"
#include "manager/window/ResultsSection.h"
#include "manager/window/SessionsSection.h"
#include "manager/window/SummarySection.h"
#include "manager/window/TestsSection.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// button is the object name, caption labels both the button and the caption strip, and table is
// what selectTable requests.
struct SectionButton {
  const char* button;
  const char* caption;
  const char* table;
  QStyle::StandardPixmap icon;
};

// By Tag - 1; the sixth is the item analysis, reached only through its tool.
const SectionButton kSections[] = {
    // Pictures that every style has in a large size (Qt's own hard disk and
    // computer come at 16 pixels only).
    {"btnBases", "Базы", "bases", QStyle::SP_DriveCDIcon},
    {"btnTests", "Тесты", "tests", QStyle::SP_FileDialogDetailedView},
    {"btnGroups", "Классы", "groups", QStyle::SP_DirHomeIcon},
    {"btnSeans", "Сеансы", "sessions", QStyle::SP_FileDialogListView},
    {"btnResults", "Результаты", "results", QStyle::SP_FileDialogInfoView},
    {"tlbAnalys", "Поэлементный анализ", "analys", QStyle::SP_FileDialogContentsView},
};

// The caption icon's side in logical pixels; imgIcon_ is 56 square around it.
constexpr int kSectionIconSide = 48;

// An icon drawn side pixels square whatever sizes it comes in: a theme
// whose icon is smaller would otherwise show it small beside the others.
QPixmap squarePixmap(const QIcon& icon, int side) {
  QPixmap pixmap = icon.pixmap(QSize(side, side));
  // A null pixmap, or one already side wide, is returned as it is.
  if (pixmap.isNull() || pixmap.deviceIndependentSize().width() >= side) return pixmap;
  QSize largest;
  for (const QSize& size : icon.availableSizes())
    if (size.width() > largest.width()) largest = size;
  const qreal ratio = pixmap.devicePixelRatio();
  // The widest available size is scaled to side times the device ratio. With side 48 and ratio 2,
  // a 32-pixel icon becomes 96 device pixels, which display at 48 logical pixels once the ratio is
  // set back.
  QPixmap scaled = icon.pixmap(largest).scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  return scaled;
}

}  // namespace

MainWindow::MainWindow(ServerSession& session, KeyStore& keys, const QString& programDir, QWidget* parent)
    : QMainWindow(parent), session_(session), keys_(keys), programDir_(programDir) {
  setWindowTitle("Менеджер Lumora");
  setFont(QFont("Tahoma"));
  setMinimumSize(640, 480);
  resize(800, 600);  // the program's start sets the size it remembers
  // Prompts take the window as parent so their messages open over it.
  session_.prompts().setParent(this);
  wait_ = new WaitDialog(this);
  // The session keeps this dialog for its own waits until the destructor clears it.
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
  // Button i selects tag i + 1, so the button order matches the order of kSections.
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
  imgIcon_->setObjectName("imgIcon");
  imgIcon_->setFixedSize(56, 56);
  lblCaption_ = new QLabel(kNoSectionCaption, pnlTop);
  lblCaption_->setObjectName("lblCaption");
  QFont captionFont("Tahoma");
  captionFont.setPixelSize(21);
  lblCaption_->setFont(captionFont);
  lblCaption_->setStyleSheet("color: white;");
  // A long caption wraps rather than running under the buttons beside it.
  lblCaption_->setWordWrap(true);
  // A minimum width of 1 lets the layout narrow the label below its text width, which the wrapping
  // needs.
  lblCaption_->setMinimumWidth(1);
  auto* btnConnection = new QPushButton("Подключение…", pnlTop);
  btnConnection->setObjectName("btnConnection");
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
  // This strip is shown only when the current section's showsRecentNotice says so.
  notice->addWidget(new QLabel("Показаны только 50 последних результатов.", pnlNotice_), 1);
  auto* btnAll = new QPushButton("Показать все", pnlNotice_);
  connect(btnAll, &QPushButton::clicked, this, &MainWindow::showAllResults);
  notice->addWidget(btnAll);
  pnlNotice_->setStyleSheet("background: #fff6d5;");
  pnlNotice_->hide();
  right->addWidget(pnlNotice_);

  pnlFilter_ = new QWidget(central);
  auto* filter = new QHBoxLayout(pnlFilter_);
  filter->setContentsMargins(8, 2, 8, 2);
  filter->addWidget(new QLabel("Показаны результаты по условиям поиска.", pnlFilter_), 1);
  auto* btnClear = new QPushButton("Сбросить условия", pnlFilter_);
  btnClear->setObjectName("btnClearFilter");
  connect(btnClear, &QPushButton::clicked, this, &MainWindow::clearResultsFilter);
  filter->addWidget(btnClear);
  pnlFilter_->setStyleSheet("background: #dcebff;");
  pnlFilter_->hide();
  right->addWidget(pnlFilter_);

  proxy_.setSourceModel(&model_);
  proxy_.setSortRole(ReplyTableModel::SortRole);
  // Column -1 makes the search match any column, ignoring case.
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
  // Indicator -1 leaves the rows in the server's order until a header is clicked.
  stgData_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  stgData_->setSortingEnabled(true);
  stgData_->verticalHeader()->hide();
  QFont gridFont("Tahoma");
  gridFont.setPixelSize(13);
  stgData_->setFont(gridFont);
  connect(stgData_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { rowChanged(); });
  connect(stgData_, &QTableView::doubleClicked, this, [this] { rowDoubleClicked(); });
  stgData_->horizontalHeader()->setStretchLastSection(true);
  // The view is filtered for its keys and its viewport for resizes, which keep the empty hint
  // fitted.
  stgData_->installEventFilter(this);
  gridViewport_ = stgData_->viewport();
  gridViewport_->installEventFilter(this);
  // The hint is a child of the viewport, so it lies over the grid's empty area.
  lblEmpty_ = new QLabel(gridViewport_);
  lblEmpty_->setObjectName("lblEmpty");
  lblEmpty_->setAlignment(Qt::AlignCenter);
  lblEmpty_->setWordWrap(true);
  lblEmpty_->setStyleSheet("color: #555; font-size: 15px;");
  lblEmpty_->hide();
  right->addWidget(stgData_, 1);

  auto* pnlBottom = new QWidget(central);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setFixedHeight(41);
  pnlBottom->setStyleSheet("#pnlBottom { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3c78c3, stop:1 #1d4f91); }");
  right->addWidget(pnlBottom);

  lblStatus_ = new QLabel(this);
  lblStatus_->setObjectName("lblStatus");
  statusBar()->addWidget(lblStatus_, 1);
  showServer(QString());

  odOpen = new QFileDialog(this);
  odOpen->setFileMode(QFileDialog::ExistingFile);
  // Each dialog is kept as a member; sdReport proposes "Ведомость" as an .xlsx file and sdSaveList
  // proposes "Список тестируемых" as a .txt file.
  sdSave = new QFileDialog(this, QString(), QString(), "Базы заданий KVX (*.packbase)");
  sdSave->setAcceptMode(QFileDialog::AcceptSave);
  sdSave->setDefaultSuffix("packbase");
  sdReport = new QFileDialog(this, QString(), QString(), "Файлы MS Excel (*.xlsx)");
  sdReport->setAcceptMode(QFileDialog::AcceptSave);
  sdReport->setDefaultSuffix("xlsx");
  sdReport->selectFile("Ведомость");
  sdSaveList = new QFileDialog(this, QString(), QString(), "Текстовый документ (*.txt)");
  sdSaveList->setAcceptMode(QFileDialog::AcceptSave);
  sdSaveList->setDefaultSuffix("txt");
  sdSaveList->selectFile("Список тестируемых");

  bulkDialog_ = new BulkPupilsDialog(session_, this);
  transfer_ = new TransferActions(session_, wait_, this);
  resultFilter_ = new ResultFilterDialog(session_, this);
  reportViewer_ = new ReportViewer(session_, wait_, this);
  // Sections are keyed by their table(); selectTable uses sections_.at(), which throws for a
  // kSections table that has no section added here.
  auto addSection = [this](std::unique_ptr<Section> section) {
    const std::string table = section->table();
    sections_[table] = std::move(section);
  };
  addSection(std::make_unique<BasesSection>(*this));
  addSection(std::make_unique<TestsSection>(*this));
  addSection(std::make_unique<GroupsSection>(*this));
  addSection(std::make_unique<PupilsSection>(*this));
  addSection(std::make_unique<SessionsSection>(*this));
  addSection(std::make_unique<ResultsSection>(*this));
  addSection(std::make_unique<SummarySection>(*this));
  addSection(std::make_unique<AnalysisSection>(*this));
  summaryDialog_ = new SummaryDialog(
      session_, [this](const protocol::ActionReply& reply, const QString& legend) { showSummary(reply, legend); }, this);
  // No section is named "none", so only Refresh shows, and Delete keeps the text "Удалить".
  showToolButtons("none");
}

// The session's pointer is cleared, since wait_ is a child of this window and goes with it.
MainWindow::~MainWindow() { session_.setWaitDialog(nullptr); }

// Each action is registered in tools_ under its name; code elsewhere reaches tools with
// tools_[name], so it relies on these names.
QAction* MainWindow::addTool(const char* name, const char* hint, QStyle::StandardPixmap icon) {
  auto* action = tlbMain_->addAction(style()->standardIcon(icon), QString::fromUtf8(hint));
  action->setObjectName(name);
  action->setToolTip(QString::fromUtf8(hint));
  tools_[QString::fromUtf8(name)] = action;
  return action;
}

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
  connect(addTool("tlbList", "Сохранить список в файл (.txt)", QStyle::SP_FileIcon), &QAction::triggered, this,
          &MainWindow::exportResultList);
  connect(addTool("tlbRefresh", "Обновить", QStyle::SP_BrowserReload), &QAction::triggered, this, &MainWindow::refresh);
}

// Unlike tools_[name], an unknown name gives null here and adds no entry.
QAction* MainWindow::toolAction(const QString& name) const {
  const auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

QString MainWindow::caption() const { return lblCaption_->text(); }

bool MainWindow::resultsNoticeShown() const { return !pnlNotice_->isHidden(); }

bool MainWindow::filterNoticeShown() const { return !pnlFilter_->isHidden(); }

// On the results section, the refresh reloads with the default filter, and parseData hides the
// strip; elsewhere the strip is simply hidden.
void MainWindow::clearResultsFilter() {
  resFilter_ = kDefaultResFilter;
  if (sectionAs<ResultsSection>()) refreshTable();
  else pnlFilter_->hide();
}

// A viewport resize keeps the hint inset by 20 pixels on each side.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Delete and Enter on a row of the list do what "Удалить" (with its
  // question) and a double click do.
  if (watched == gridViewport_ && event->type() == QEvent::Resize)
    lblEmpty_->setGeometry(gridViewport_->rect().adjusted(20, 20, -20, -20));
  if (watched == stgData_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete) {
      if (tools_["tlbDelete"]->isVisible() && tools_["tlbDelete"]->isEnabled()) deleteRecord();
      // The key is consumed even when Delete is hidden or disabled, so the table never sees it.
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      rowDoubleClicked();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

QString MainWindow::emptyText() const { return lblEmpty_->isHidden() ? QString() : lblEmpty_->text(); }

QString MainWindow::statusText() const { return lblStatus_->text(); }

// The state follows the address after " · "; an empty state shows only the address.
void MainWindow::showServer(const QString& state) {
  const QString server = session_.serverAddress();
  setWindowTitle("Менеджер Lumora — " + server);
  lblStatus_->setText("Сервер: " + server + (state.isEmpty() ? QString() : " · " + state));
}

// Columns are only ever widened, never narrowed. A column needs its title's width plus 28; for
// example, a title 60 wide needs 88, and a column already 120 wide is left as it is.
void MainWindow::fitColumns() {
  const QHeaderView* header = stgData_->horizontalHeader();
  const QFontMetrics metrics(header->font());
  const QFontMetrics cells(stgData_->font());
  // The margin a cell keeps either side of its text before it cuts it.
  const int cellMargins = 2 * (stgData_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, stgData_) + 1) + 4;
  for (int c = 0; c < model_.columnCount(); ++c) {
    const QString title = model_.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    int needed = metrics.horizontalAdvance(title) + 28;
    // A date and time is read whole or not at all: its column takes the
    // widest value, which the server's width (made for the date alone) cuts.
    if (c < static_cast<int>(model_.columns().size()) &&
        model_.columns()[static_cast<std::size_t>(c)].field.find("_date") != std::string::npos) {
      // Only columns whose field contains "_date" are measured cell by cell, over all model rows.
      for (int r = 0; r < model_.rowCount(); ++r)
        needed = std::max(needed, cells.horizontalAdvance(model_.data(model_.index(r, c), Qt::DisplayRole).toString()) +
                                      cellMargins);
    }
    if (stgData_->columnWidth(c) < needed) stgData_->setColumnWidth(c, needed);
  }
}

void MainWindow::showEmptyHint() {
  // A list counts as empty only when a table is loaded and has no data rows; before any load, no
  // hint is shown.
  const bool empty = !model_.name().empty() && model_.dataRows() == 0;
  // The blank row an empty list carries is no row to act on; it is not shown.
  stgData_->setRowHidden(0, empty);
  if (!empty) {
    lblEmpty_->hide();
    return;
  }
  lblEmpty_->setText(section() ? section()->emptyHint() : QString("Список пуст."));
  lblEmpty_->setGeometry(stgData_->viewport()->rect().adjusted(20, 20, -20, -20));
  lblEmpty_->show();
}

// The window starts on the results section, tag 5.
void MainWindow::start() { selectTable(5); }

Section* MainWindow::section() const {
  const auto it = sections_.find(model_.name());
  return it == sections_.end() ? nullptr : it->second.get();
}

void MainWindow::showToolButtons(const std::string& table) {
  // Every tool is hidden first, so a tool stays visible only if the section lists it.
  for (auto& [name, action] : tools_) action->setVisible(false);
  if (table.empty()) return;
  const auto it = sections_.find(table);
  const Section* shown = it == sections_.end() ? nullptr : it->second.get();
  if (shown)
    for (const QString& name : shown->tools()) tools_[name]->setVisible(true);
  tools_["tlbRefresh"]->setVisible(true);
  // The delete tool's text and tooltip come from the section's deleteText.
  tools_["tlbDelete"]->setText(shown ? shown->deleteText() : QString("Удалить"));
  tools_["tlbDelete"]->setToolTip(tools_["tlbDelete"]->text());
}

// All buttons return to 11 points, and only tags 1 to 5 enlarge a button to 14. Tag 6, the item
// analysis, enlarges none but still sets the caption and icon, so callers must keep tag within 1
// to 6.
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
  imgIcon_->setPixmap(squarePixmap(style()->standardIcon(kSections[tag - 1].icon), kSectionIconSide));
}

bool MainWindow::selectTable(int tag) {
  if (tag < 1 || tag > 6) return false;
  const std::string table = kSections[tag - 1].table;
  // The look and sectionTag_ change only after the list arrives, so a failed request leaves the
  // previous caption and tag.
  if (!sendCommand(table, "select", sections_.at(table)->selectData(), -1)) return false;
  sectionTag_ = tag;
  setSectionLook(tag);
  return true;
}

bool MainWindow::sendCommand(const std::string& table, const std::string& action, const std::string& data,
                             std::int64_t id) {
  protocol::ActionReply reply;
  if (!session_.sendCommand(table, action, data, id, reply)) {
    // A failed request leaves the model as it was; only the status line tells whether the wait was
    // cancelled or no data came.
    showServer(reply.failure == protocol::Failure::Cancelled ? "ожидание прервано, данные не обновлены"
                                                             : "данные не получены");
    return false;
  }
  showServer("подключено");
  return parseData(reply);
}

// A table reply refills the grid, and a "message" reply of "OK" reloads the current table. Any
// other reply changes nothing, yet still returns true.
bool MainWindow::parseData(const protocol::ActionReply& reply) {
  const TDataInfo& record = reply.record;
  if (record.dType == "table") {
    // Tools stay hidden while the model refills and come back for the reply's table at the end.
    showToolButtons("none");
    const int r0 = currentRow();
    QVector<int> widths;
    for (int c = 0; c < model_.columnCount(); ++c) widths.push_back(stgData_->columnWidth(c));
    // The row, widths and row count are read before fill, which replaces them.
    const bool hadRows = model_.dataRows() > 0;
    const ReplyTableModel::FillResult result = model_.fill(record);
    if (result == ReplyTableModel::FillResult::BadPayload) session_.prompts().error(kBadPayload);
    // A new table, or a bad payload that changed the column count, resets the search, the sort and
    // the widths to the server's. Otherwise the user's widths are restored.
    if (result == ReplyTableModel::FillResult::NewTable || (result == ReplyTableModel::FillResult::BadPayload &&
                                                            widths.size() != model_.columnCount())) {
      edtSearch_->clear();
      stgData_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
      proxy_.sort(-1);
      for (int c = 0; c < static_cast<int>(model_.columns().size()); ++c)
        stgData_->setColumnWidth(c, model_.columns()[c].width);
      fitColumns();
    } else {
      for (int c = 0; c < widths.size(); ++c) stgData_->setColumnWidth(c, widths[c]);
      // The first rows of a list that was empty: its dates had nothing to fit.
      if (!hadRows) fitColumns();
    }
    if (result == ReplyTableModel::FillResult::NewTable) selectRow(0);
    else selectRow(std::min(std::max(r0, 0), model_.rowCount() - 1));
    showToolButtons(record.name);
    pnlNotice_->setVisible(section() && section()->showsRecentNotice());
    // The filter strip shows only on results, and only for a filter that is neither the default
    // nor all results.
    pnlFilter_->setVisible(sectionAs<ResultsSection>() && resFilter_ != kDefaultResFilter &&
                           resFilter_ != kAllResultsFilter);
    showEmptyHint();
    rowChanged();
  } else if (record.dType == "message" && record.data == "OK") {
    refreshTable();
  }
  return true;
}

void MainWindow::refreshTable() {
  const std::string& name = model_.name();
  if (name.empty()) return;
  // A section refreshes in its own way, for example with its select data; an unknown table is
  // simply selected again.
  if (Section* shown = section()) shown->refresh();
  else sendCommand(name, "select", "", -1);
}

int MainWindow::currentRow() const {
  const QModelIndex index = stgData_->currentIndex();
  if (!index.isValid()) return -1;
  // The grid's row is mapped back to the model, so search and sort do not change which record is
  // acted on.
  return proxy_.mapToSource(index).row();
}

void MainWindow::selectRow(int row) {
  if (row < 0 || row >= model_.rowCount()) return;
  const QModelIndex index = proxy_.mapFromSource(model_.index(row, 0));
  // A row hidden by the search has no proxy index and is not selected.
  if (!index.isValid()) return;
  stgData_->setCurrentIndex(index);
  stgData_->selectRow(index.row());
}

// The first data row with the value is selected; the result is false when none matches or the
// search hides it.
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
  // Add is enabled after the section's own handling, so it stays enabled whatever that handling
  // did.
  if (Section* shown = section()) shown->rowChanged(row, rowOk);
  tools_["tlbAdd"]->setEnabled(true);
}

TestEditor* MainWindow::openTestEditor(std::int64_t id) {
  // The callback holds a guarded pointer, so it does nothing once the window is gone; it reloads
  // only while the tests section is shown.
  QPointer<MainWindow> self(this);
  return testEditors_.open(session_, id, this, [self] { if (self && self->sectionAs<TestsSection>()) self->refreshTable(); },
                           editorRunner);
}

void MainWindow::addRecord() {
  if (Section* shown = section()) shown->add();
}

void MainWindow::editRecord() {
  const std::int64_t id = model_.rowId(currentRow());
  if (id < 0) return;
  if (Section* shown = section()) shown->edit(id);
}

QString MainWindow::deleteQuestion(const std::string& table, int row) {
  const auto it = sections_.find(table);
  return it == sections_.end() ? kDeleteQuestion : it->second->deleteQuestion(row);
}

void MainWindow::deleteRecord() {
  const int row = currentRow();
  const std::int64_t id = model_.rowId(row);
  if (id < 0) return;
  const std::string table = model_.name();
  // A confirmed delete is sent, and the server's "OK" message then makes parseData reload the
  // list.
  if (!session_.prompts().dangerQuestion(deleteQuestion(table, row))) return;
  sendCommand(table, "delete", "", id);
}

void MainWindow::showPupils() {
  const std::int64_t id = model_.rowId(currentRow());
  if (id < 0 || !sectionAs<GroupsSection>()) return;
  // The name is read before the request, because the users reply replaces the model's rows.
  const QString name = QString::fromStdString(model_.value(currentRow(), "name"));
  if (sendCommand("users", "select", "", id)) {
    // The class id and caption change only when the pupils list arrived; addPupils uses this id.
    idGroup_ = id;
    lblCaption_->setText("Состав класса «" + name + "»");
  }
}

void MainWindow::addPupils() {
  if (!sectionAs<PupilsSection>()) return;
  // bulkRunner, when set, runs the dialog in place of execute; the list is reloaded in either
  // case.
  if (bulkRunner) bulkRunner(*bulkDialog_, idGroup_);
  else bulkDialog_->execute(idGroup_);
  refreshTable();
}

void MainWindow::switchTest(int enable) {
  const std::int64_t id = model_.rowId(currentRow());
  if (id < 0 || !sectionAs<TestsSection>()) return;
  if (enable == 1) {
    // Only a test whose marks cover every score goes live.
    if (switchTestOn(session_, id)) refreshTable();
    return;
  }
  // Disabling sends the update at once; enable 0 gives the data [{"enable":0}].
  sendCommand("tests", "update", "[{\"enable\":" + std::to_string(enable) + "}]", id);
}

void MainWindow::refresh() {
  // With nothing loaded, refresh opens the results section.
  if (!model_.name().empty()) refreshTable();
  else selectTable(5);
}

void MainWindow::rowDoubleClicked() {
  // The bound on dataRows keeps the blank row of an empty list from being acted on.
  if (currentRow() < 0 || currentRow() >= model_.dataRows()) return;
  if (tools_["tlbEdit"]->isVisible() && tools_["tlbEdit"]->isEnabled()) editRecord();
  else if (Section* shown = section()) shown->open(currentRow());
}

void MainWindow::showAllResults() {
  // The filter stays at all results for later refreshes and for the analysis windows.
  resFilter_ = kAllResultsFilter;
  sendCommand("results", "select", resFilter_, -1);
}

// The analysis windows work on the results now filtered; each opens beside
// the main window, so that several views can be compared.
void MainWindow::showAnalysis() {
  auto* w = new AnalysisWindow(session_, resFilter_, this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  // Closing a window that failed to load deletes it through WA_DeleteOnClose.
  if (w->load()) w->show();
  else w->close();
}

void MainWindow::showItemStats() {
  auto* w = new ItemStatsWindow(session_, resFilter_, this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  const int row = currentRow();
  // On the results section, the current row's test name is proposed to the window; elsewhere an
  // empty name is.
  if (!w->prepare(sectionAs<ResultsSection>() && row >= 0 ? model_.value(row, "test_name") : std::string())) {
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

void MainWindow::editConnection() {
  ConnectionDialog dialog(session_, keys_, programDir_, this);
  if (dialog.exec() == QDialog::Accepted) refresh();
}

void MainWindow::uploadFromFile() {
  // The current table name is passed, and TransferActions ignores tables other than bases and
  // tests.
  transfer_->upload(model_.name(), model_.rows(), [this] { refreshTable(); });
}

void MainWindow::saveToFile() {
  const int row = currentRow();
  if (row < 0 || row >= model_.dataRows()) return;
  transfer_->save(model_.name(), model_.rows(), row);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (session_.prompts().question(kCloseQuestion)) event->accept();
  else event->ignore();
}

void MainWindow::exportSpreadsheet() {
  const std::string table = model_.name();
  // saveRunner, when set, picks the target in place of the dialog.
  const QString target = saveRunner ? saveRunner(*sdReport)
                                    : (sdReport->exec() == QDialog::Accepted && !sdReport->selectedFiles().isEmpty()
                                           ? sdReport->selectedFiles().constFirst()
                                           : QString());
  if (target.isEmpty()) return;
  const nlohmann::ordered_json rows = shownRows();
  QString error;
  // The legend is passed only for the summary section; the rows are the ones the grid shows.
  if (!exportTable(templatePath(programDir_, table), target, table, model_.columns(), rows,
                   sectionAs<SummarySection>() ? summaryLegend_ : QString(), session_.today(), error)) {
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
  // Rows come in the proxy's order, so the search and sort apply, and the blank row of an empty
  // list is skipped.
  for (int r = 0; r < proxy_.rowCount(); ++r) {
    const int row = proxy_.mapToSource(proxy_.index(r, 0)).row();
    if (row < model_.dataRows()) rows.push_back(model_.rows()[static_cast<std::size_t>(row)]);
  }
  return rows;
}

void MainWindow::searchResults() {
  if (!sectionAs<ResultsSection>()) return;
  if (resultFilter_->execute(resFilter_)) refreshTable();
}

void MainWindow::exportResultList() {
  if (!sectionAs<ResultsSection>()) return;
  if (sdSaveList->exec() != QDialog::Accepted || sdSaveList->selectedFiles().isEmpty()) return;
  saveResultList(sdSaveList->selectedFiles().front());
}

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
  // Nothing opens outside results or on a row that is not a data row.
  if (!sectionAs<ResultsSection>() || row < 0 || row >= model_.dataRows()) return;
  const QString session = QString::fromStdString(model_.value(row, "id_session"));
  const auto value = [&](const char* field) { return QString::fromStdString(model_.value(row, field)); };
  // For example: "Иванов, Физика: 7 из 10 баллов", then ", оценка 4" when result is set.
  QString total = value("user_name") + ", " + value("test_name") + ": " + value("ball") + " из " + value("maxball") +
                  " баллов";
  if (!value("result").isEmpty()) total += ", оценка " + value("result");
  // The report address is the server address, then "reports/", the session id and ".html"; session
  // 42 gives "…reports/42.html".
  reportViewer_->execute(QUrl(session_.serverAddress() + "reports/" + session + ".html"), total);
}

void MainWindow::openSummary() { summaryDialog_->execute(); }

void MainWindow::refreshSummary() {
  // The summary window's class, dates and ticks as they are now; with no
  // test ticked there is no summary to repeat.
  protocol::ActionReply reply;
  // When the dialog yields no summary request, the summary table is selected with no data.
  if (summaryDialog_->requestSummary(reply)) parseData(reply);
  else sendCommand("svodn", "select", "", -1);
}

void MainWindow::showSummary(const protocol::ActionReply& reply, const QString& legend) {
  model_.forgetName();
  parseData(reply);
  // The legend is stored after the refill, and exportSpreadsheet uses it for the summary table.
  summaryLegend_ = legend;
  // Which attempt the scores are is part of what the table says.
  lblCaption_->setText("Сводный отчет: " + attemptNote(summaryDialog_->attempt()));
}

}  // namespace lumora::manager
