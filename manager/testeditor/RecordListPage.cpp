/*
 * Builds the shared record list page: a tool bar and info label above a read-only, single-row
 * table bound to a ReplyTableModel, and the add, edit, delete and reload actions that work through
 * the server. The mode picks both the record dialog kind and the server table. Add and edit open
 * RecordEditor and reload when it reports a stored change, and delete reloads after an "OK" reply.
 * Each reload that gets through ends in the virtual reloaded, so subclasses can update what sits
 * beside the list.
 */
#include "manager/testeditor/RecordListPage.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

RecordListPage::RecordListPage(ServerSession& session, EditMode mode, const ToolNames& names,
                               const RecordEditor::Runner& runner, QWidget* parent)
    : QWidget(parent), session_(session), mode_(mode), runner_(runner) {
  layout_ = new QVBoxLayout(this);
  auto* strip = new QHBoxLayout;
  auto* bar = new QToolBar(this);
  bar->setIconSize(QSize(32, 32));
  bar->setObjectName(names.bar);
  // Each tool gets its object name from ToolNames, and its tooltip and text from the hint.
  const auto tool = [this, bar](const char* name, const QString& hint, QStyle::StandardPixmap icon) {
    QAction* action = bar->addAction(style()->standardIcon(icon), hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    return action;
  };
  info = new QLabel(this);
  info->setMinimumWidth(200);
  strip->addWidget(bar);
  strip->addWidget(info, 1);
  layout_->addLayout(strip);

  grid = new QTableView(this);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->verticalHeader()->hide();
  grid->setModel(&model_);
  layout_->addWidget(grid, 1);

  tlbAdd = tool(names.add, "Добавить", QStyle::SP_FileDialogNewFolder);
  tlbEdit = tool(names.edit, "Изменить", QStyle::SP_FileDialogContentsView);
  tlbDelete = tool(names.remove, "Удалить", QStyle::SP_TrashIcon);
  tlbRefresh = tool(names.reload, "Обновить", QStyle::SP_BrowserReload);
  connect(tlbAdd, &QAction::triggered, this, [this] { addRecord(); });
  connect(tlbEdit, &QAction::triggered, this, [this] { editRecord(); });
  connect(tlbDelete, &QAction::triggered, this, [this] { deleteRecord(); });
  connect(tlbRefresh, &QAction::triggered, this, [this] { reload(); });
  connect(grid, &QTableView::doubleClicked, this, [this] { editRecord(); });
}

// Any mode other than Rule maps to "mark_rules".
const char* RecordListPage::table() const { return mode_ == EditMode::Rule ? "test_rules" : "mark_rules"; }

std::int64_t RecordListPage::currentRowId() const {
  const QModelIndex index = grid->currentIndex();
  if (!index.isValid()) return -1;
  return model_.rowId(index.row());
}

void RecordListPage::addRecord() {
  // ensureTest can store a new test first, so the record has a test id to belong to; with no
  // ensureTest set, adding goes straight on.
  if (ensureTest && !ensureTest()) return;
  // Id -1 opens the dialog for a new record.
  if (RecordEditor::open(session_, mode_, -1, testId(), window(), runner_)) reload();
}

void RecordListPage::editRecord() {
  const std::int64_t id = currentRowId();
  if (id < 0) return;
  if (RecordEditor::open(session_, mode_, id, testId(), window(), runner_)) reload();
}

void RecordListPage::deleteRecord() {
  // As in the editor's close, the Asking guard puts the question above this page's window.
  const Prompts::Asking asking(session_.prompts(), window());
  const std::int64_t id = currentRowId();
  if (id < 0) return;
  if (!session_.prompts().warningQuestion(kRuleDeleteQuestion)) return;
  const protocol::ActionReply reply = session_.requestCommand(table(), "delete", "", id);
  // Any reply other than "OK" leaves the list as it is.
  if (reply.ok() && reply.record.data == "OK") reload();
}

void RecordListPage::reload() {
  const Prompts::Asking asking(session_.prompts(), window());
  // Nothing of a new test is on the server yet: its lists stay empty.
  if (const std::int64_t test = testId(); test >= 0) {
    const protocol::ActionReply reply = session_.requestCommand(table(), "select", "", test);
    if (!reply.ok() || reply.record.dType != "table") return;
    // Column widths are set only when fill reports a new table, so widths the user dragged survive
    // ordinary reloads.
    const bool fresh = model_.fill(reply.record) == ReplyTableModel::FillResult::NewTable;
    if (fresh)
      for (int c = 0; c < static_cast<int>(model_.columns().size()); ++c) grid->setColumnWidth(c, model_.columns()[c].width);
  }
  // The first row is selected so edit and delete have a current row at once.
  if (model_.rowCount() > 0) grid->selectRow(0);
  // A failed or non-table reply returns before this, so reloaded runs only when the list is shown
  // fresh or the test is not yet on the server.
  reloaded();
}

}  // namespace lumora::manager
