#pragma once
// One section of the main window: the list the server names in its reply
// ("bases", "tests", "groups", "users", "sessions", "results", "svodn",
// "analys"), the toolbar buttons it shows, and what adding, editing,
// deleting, opening and refreshing a row mean there. The window is only the
// frame; what differs between the lists lives in one class per section.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "manager/catalogue/RecordEditor.h"

namespace lumora::manager {

class MainWindow;
class ReplyTableModel;
class ServerSession;

class Section {
 public:
  explicit Section(MainWindow& window) : window_(window) {}
  virtual ~Section() = default;
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // The list name of the server's reply that this section shows.
  virtual std::string table() const = 0;
  // The toolbar buttons the section shows ("Обновить" is always there).
  virtual QStringList tools() const = 0;
  // What the first request of the section sends besides the table name.
  virtual std::string selectData() const { return {}; }
  // Asks the server for the section's list again.
  virtual void refresh();
  // "Добавить" and "Изменить" (also a double click where editing is shown).
  virtual void add() {}
  virtual void edit(std::int64_t id) { (void)id; }
  // The question asked before "Удалить" on row, and the button's text.
  virtual QString deleteQuestion(int row);
  virtual QString deleteText() const { return "Удалить"; }
  // The selected row moved; rowOk says its id is sound.
  virtual void rowChanged(int row, bool rowOk) { (void)row, (void)rowOk; }
  // A double click on a row that has no editor.
  virtual void open(int row) { (void)row; }
  // What an empty list says, with what to do about it.
  virtual QString emptyHint() const { return "Список пуст."; }
  // Whether the "only the last 50" notice belongs under the toolbar now.
  virtual bool showsRecentNotice() const { return false; }

 protected:
  MainWindow& window() const { return window_; }
  ServerSession& session() const;
  ReplyTableModel& model() const;
  bool openEditor(EditMode mode, std::int64_t id, std::int64_t parentId) const;

 private:
  MainWindow& window_;
};

}  // namespace lumora::manager
