/*
 * The editor form for a class record. It copies the name between the line edit and the record,
 * rejects a blank name, and gives RecordEditor the table "groups" and its dialog texts.
 */
#include "manager/catalogue/GroupForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

GroupForm::GroupForm(ServerSession& session, std::int64_t id, QWidget* parent) : RecordForm(session, id, parent) {
  auto* l = new QVBoxLayout(this);
  l->addWidget(label("Наименование класса/группы:", this));
  edtGroupName = new QLineEdit(this);
  l->addWidget(edtGroupName);
  fGroup.id = static_cast<std::int32_t>(id);
}

RecordForm::Texts GroupForm::texts() const {
  return {"groups", "Добавление класса/группы", "Редактирование класса/группы", "Ошибка открытия класса, повторите позже"};
}

bool GroupForm::read(const std::string& data) {
  if (!fGroup.FromJson(data)) return false;
  // The row's own id, whatever the reader made of it.
  fGroup.id = static_cast<std::int32_t>(id_);
  return true;
}

void GroupForm::fill() { edtGroupName->setText(QString::fromStdString(fGroup.name)); }

bool GroupForm::take() {
  if (edtGroupName->text().trimmed().isEmpty()) {
    session_.prompts().warning(kClassNameMissing);
    edtGroupName->setFocus();
    return false;
  }
  // The name is stored trimmed, so "  7A " is saved as "7A". A name of only spaces was turned away
  // above.
  fGroup.name = edtGroupName->text().trimmed().toStdString();
  return true;
}

}  // namespace lumora::manager
