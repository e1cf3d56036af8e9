/*
 * Holds the behaviour every section shares unless it overrides it: a plain select with empty data
 * and id -1, and the general delete question.
 */
#include "manager/window/Section.h"

#include "manager/connection/ReplyTableModel.h"
#include "manager/window/MainWindow.h"

namespace lumora::manager {

void Section::refresh() { window_.sendCommand(table(), "select", "", -1); }

QString Section::deleteQuestion(int row) {
  (void)row;
  return kDeleteQuestion;
}

// Reaches the window's private session and model through the friendship MainWindow grants Section.
ServerSession& Section::session() const { return window_.session_; }

ReplyTableModel& Section::model() const { return window_.model_; }

bool Section::openEditor(EditMode mode, std::int64_t id, std::int64_t parentId) const {
  // Passes the window's editorRunner, so tests can answer the editor instead of a modal dialog.
  return RecordEditor::open(window_.session_, mode, id, parentId, &window_, window_.editorRunner);
}

}  // namespace lumora::manager
