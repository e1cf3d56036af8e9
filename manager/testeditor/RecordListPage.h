#pragma once
// A page of the test editor that lists records of the test (its rules or its
// mark bands) with a tool bar to add, change, delete and reload them. Each
// record is stored at once by its record dialog.
#include <QWidget>
#include <cstdint>
#include <functional>

#include "manager/catalogue/RecordEditor.h"
#include "manager/connection/ReplyTableModel.h"

class QAction;
class QLabel;
class QTableView;
class QToolBar;
class QVBoxLayout;

namespace lumora::manager {

class ServerSession;

inline const QString kRuleDeleteQuestion = "Вы действительно желаете удалить выбранный элемент?";

class RecordListPage : public QWidget {
  Q_OBJECT
 public:
  // The object names of the page's tool bar and tools.
  struct ToolNames {
    const char* bar;
    const char* add;
    const char* edit;
    const char* remove;
    const char* reload;
  };

  // runner: how the record dialogs are shown (the editor's, read at each use).
  RecordListPage(ServerSession& session, EditMode mode, const ToolNames& names, const RecordEditor::Runner& runner,
                 QWidget* parent);

  // The test whose records the page lists; negative while it is not on the
  // server (its lists stay empty).
  std::function<std::int64_t()> testId;
  // Called before a record is added; false stops it (the test could not be
  // stored first).
  std::function<bool()> ensureTest;

  void addRecord();
  void editRecord();
  void deleteRecord();
  void reload();

  ReplyTableModel& model() { return model_; }
  QTableView* grid = nullptr;
  QLabel* info = nullptr;  // beside the tool bar
  QAction* tlbAdd = nullptr;
  QAction* tlbEdit = nullptr;
  QAction* tlbDelete = nullptr;
  QAction* tlbRefresh = nullptr;

 protected:
  // After a reload: what the page shows about its records beside the list.
  virtual void reloaded() {}
  QVBoxLayout* layout_ = nullptr;
  ServerSession& session_;

 private:
  // The current row's id when it is a data row of the grid; -1 otherwise.
  std::int64_t currentRowId() const;
  const char* table() const;

  EditMode mode_;
  const RecordEditor::Runner& runner_;
  ReplyTableModel model_;
};

}  // namespace lumora::manager
