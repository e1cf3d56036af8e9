/*
 * A fixed-width modal dialog that wraps one RecordForm chosen by EditMode and drives it against
 * the server. open builds the editor, and prepare fetches an existing record with "get" and fills
 * the form. The Save button runs save, which takes the form's values and sends "insert" or
 * "update" to the form's table. The dialog is accepted only when the server reports success.
 */
#include "manager/catalogue/RecordEditor.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

namespace {

RecordForm* createForm(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId, QWidget* parent) {
  switch (mode) {
    case EditMode::Group: return new GroupForm(session, id, parent);
    case EditMode::Pupil: return new PupilForm(session, id, parentId, parent);
    case EditMode::Rule: return new RuleForm(session, id, parentId, parent);
    case EditMode::MarkRule: return new MarkRuleForm(session, id, parentId, parent);
  }
  return nullptr;
}

}  // namespace

RecordEditor::RecordEditor(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
                           QWidget* parent)
    : QDialog(parent), session_(session), mode_(mode), id_(id), form_(createForm(session, mode, id, parentId, this)) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedWidth(298);
  const RecordForm::Texts texts = form_->texts();
  setWindowTitle(QString::fromUtf8(id == -1 ? texts.adding : texts.editing));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(form_);
  auto* bottom = new QHBoxLayout;
  btnSave = new QPushButton("Сохранить", this);
  btnCancel = new QPushButton("Отмена", this);
  btnSave->setDefault(true);
  bottom->addStretch();
  bottom->addWidget(btnSave);
  bottom->addWidget(btnCancel);
  layout->addLayout(bottom);
  connect(btnSave, &QPushButton::clicked, this, [this] { save(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The constructor fills the form once from the empty record, and prepare fills it again after
  // any load.
  form_->fill();
  adjustSize();
}

bool RecordEditor::prepare() {
  form_->beforeLoad();
  // Only positive ids are fetched. An id of -1 opens the blank form for adding.
  if (id_ > 0) {
    const RecordForm::Texts texts = form_->texts();
    const protocol::ActionReply reply = session_.requestCommand(texts.table, "get", "", id_);
    if (!reply.ok() || !form_->read(reply.record.data)) {
      session_.prompts().error(QString::fromUtf8(texts.loadError));
      return false;
    }
  }
  form_->fill();
  return true;
}

bool RecordEditor::save() {
  if (!form_->take()) return false;
  sentJson_ = form_->changeJson();
  const bool adding = id_ == -1;
  const protocol::ActionReply reply =
      session_.requestCommand(form_->texts().table, adding ? "insert" : "update", sentJson_, adding ? -1 : id_);
  const std::string& status = reply.record.data;
  // An insert counts as stored when the reply starts with "OK", but an update only when it is
  // exactly "OK". An update answered "OK 1" is reported as failed.
  const bool stored = reply.ok() && (adding ? status.rfind("OK", 0) == 0 : status == "OK");
  if (!stored) {
    // The warning quotes the server's status, or "ERROR" when the status is empty. When the
    // request itself failed, it quotes the transport error instead.
    QString why = reply.ok() ? "сервер ответил: " + QString::fromStdString(status.empty() ? "ERROR" : status)
                             : QString::fromStdString(reply.error);
    session_.prompts().warning("Изменения не сохранены (" + why + ").");
    return false;
  }
  accept();
  return true;
}

bool RecordEditor::open(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
                        QWidget* parent, const Runner& run) {
  RecordEditor editor(session, mode, id, parentId, parent);
  if (!editor.prepare()) return false;
  // When run is given, it replaces the modal loop and its result is returned as is. The editor
  // lives on the stack and is gone when open returns.
  if (run) return run(editor);
  return editor.exec() == QDialog::Accepted;
}

}  // namespace lumora::manager
