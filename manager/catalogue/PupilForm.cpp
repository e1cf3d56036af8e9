/*
 * The editor form for a pupil. The name is checked for being blank and for clashing with another
 * pupil of the class. The password moves between the Stored, Typing and Removing states: fill sets
 * the starting state, the two buttons change it, and showPasswordState keeps the box, label and
 * delete button in step. take turns the state into the pass and passChanged fields that go to
 * "users".
 */
#include "manager/catalogue/PupilForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

PupilForm::PupilForm(ServerSession& session, std::int64_t id, std::int64_t classId, QWidget* parent)
    : RecordForm(session, id, parent) {
  auto* l = new QVBoxLayout(this);
  l->addWidget(label("Имя пользователя (фамилия, имя):", this));
  edtPupilFio = new QLineEdit(this);
  l->addWidget(edtPupilFio);
  l->addWidget(label("Пароль:", this));
  edtPupilPass = new QLineEdit(this);
  edtPupilPass->setEchoMode(QLineEdit::Password);
  l->addWidget(edtPupilPass);
  lblPassState_ = new QLabel(this);
  lblPassState_->setWordWrap(true);
  l->addWidget(lblPassState_);
  auto* buttons = new QHBoxLayout;
  btnNewPass = new QPushButton("Новый пароль", this);
  btnDelPass = new QPushButton("Удалить пароль", this);
  btnNewPass->setAutoDefault(false);
  btnDelPass->setAutoDefault(false);
  buttons->addWidget(btnNewPass);
  buttons->addWidget(btnDelPass);
  l->addLayout(buttons);
  connect(btnNewPass, &QPushButton::clicked, this, &PupilForm::newPassword);
  connect(btnDelPass, &QPushButton::clicked, this, &PupilForm::removePassword);
  fPupil.id = static_cast<std::int32_t>(id);
  fPupil.id_group = static_cast<std::int32_t>(classId);
}

RecordForm::Texts PupilForm::texts() const {
  return {"users", "Добавление учащегося", "Редактирование учащегося", "Ошибка открытия учащегося, повторите позже"};
}

bool PupilForm::read(const std::string& data) {
  if (!fPupil.FromJson(data)) return false;
  fPupil.id = static_cast<std::int32_t>(id_);
  return true;
}

void PupilForm::fill() {
  fPupil.passChanged = false;
  edtPupilFio->setText(QString::fromStdString(fPupil.fio));
  // storedPassword_ is true only when the loaded pass equals kPasswordMask. The loaded text is
  // never shown, because the box is cleared below.
  storedPassword_ = fPupil.pass == kPasswordMask;
  // A new pupil has nothing stored: the box takes a password at once.
  passState_ = id_ == -1 ? PasswordState::Typing : PasswordState::Stored;
  edtPupilPass->setEchoMode(QLineEdit::Password);
  edtPupilPass->clear();
  showPasswordState();
}

void PupilForm::newPassword() {
  passState_ = PasswordState::Typing;
  showPasswordState();
  // Shown, not masked: the administrator passes it on to the pupil.
  edtPupilPass->setEchoMode(QLineEdit::Normal);
  edtPupilPass->setText(generatePupilPassword());
  lblPassState_->setText("Новый пароль сохранится вместе с записью. Передайте его учащемуся.");
  edtPupilPass->setFocus();
  edtPupilPass->selectAll();
}

void PupilForm::removePassword() {
  passState_ = PasswordState::Removing;
  edtPupilPass->setEchoMode(QLineEdit::Password);
  edtPupilPass->clear();
  showPasswordState();
}

void PupilForm::showPasswordState() {
  const bool typing = passState_ == PasswordState::Typing;
  edtPupilPass->setReadOnly(!typing);
  edtPupilPass->setEnabled(typing);
  QString state;
  if (typing)
    state = id_ == -1 ? "Введите пароль или оставьте поле пустым." : "Введите новый пароль.";
  else if (passState_ == PasswordState::Removing)
    state = "Пароль будет удалён при сохранении.";
  else
    state = storedPassword_ ? "Пароль задан и останется прежним." : "Пароль не задан.";
  // The stars show only while a password is stored and the box is not being typed in.
  edtPupilPass->setPlaceholderText(typing ? QString() : (storedPassword_ ? "********" : QString()));
  lblPassState_->setText(state);
  // Delete is enabled while typing even when nothing is stored. In the Stored or Removing state it
  // is enabled only when a password is stored.
  btnDelPass->setEnabled(storedPassword_ || typing);
}

bool PupilForm::take() {
  if (edtPupilFio->text().trimmed().isEmpty()) {
    session_.prompts().warning(kPupilNameMissing);
    edtPupilFio->setFocus();
    return false;
  }
  // The duplicate question comes before any field of fPupil changes, so answering no leaves the
  // record as it was.
  if (!duplicateAccepted(edtPupilFio->text())) return false;
  fPupil.fio = edtPupilFio->text().trimmed().toStdString();
  fPupil.passChanged = false;
  // pass is cleared in every state, so the loaded mask is never sent back. In the Stored state the
  // result is an empty pass with passChanged false.
  fPupil.pass.clear();
  if (passState_ == PasswordState::Removing) {
    fPupil.passChanged = true;
  } else if (passState_ == PasswordState::Typing) {
    // A new pupil may leave the box empty and is saved without a password. An existing pupil in
    // the Typing state must have a password typed or be switched to removal.
    if (edtPupilPass->text().isEmpty() && id_ != -1) {
      session_.prompts().warning("Введите новый пароль или нажмите «Удалить пароль».");
      return false;
    }
    fPupil.pass = edtPupilPass->text().toStdString();
    fPupil.passChanged = !fPupil.pass.empty();
  }
  return true;
}

bool PupilForm::duplicateAccepted(const QString& typed) {
  const std::optional<QVector<ClassPupil>> pupils = classPupils(session_, fPupil.id_group);
  // Without the list there is nothing to compare: the save goes on as before.
  if (!pupils) return true;
  const QString key = pupilNameKey(typed);
  for (const ClassPupil& other : *pupils) {
    // The pupil's own row is skipped by id, and only the first other match is asked about. For
    // example, "Ivanov  Petr" and "ivanov petr" share one key.
    if (other.id == id_ || pupilNameKey(other.name) != key) continue;
    return session_.prompts().question(duplicatePupilQuestion(other.name.simplified(), classNameOf(session_, fPupil.id_group)));
  }
  return true;
}

}  // namespace lumora::manager
