/*
 * Builds a modal password box with a masked field and OK/Cancel buttons; Execute clears the field
 * on every run, so a reused dialog never shows the previous entry.
 */
#include "converter/wizard/PasswordDialog.h"

#include "converter/UiTexts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora::converter {

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(UiText("dlgLogin", QStringLiteral("Вход")));
  edBasePass_ = new QLineEdit(this);
  edBasePass_->setObjectName(QStringLiteral("edBasePass"));
  edBasePass_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(this);
  // OK is the default button, so Enter in the field accepts.
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(UiText("btnCancel", QStringLiteral("Отмена")), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(UiText("lbEnterPassword", QStringLiteral("Введите пароль:")), this));
  layout->addWidget(edBasePass_);
  layout->addWidget(buttons);
  // At least 280 pixels wide, and fixed at that size.
  setFixedSize(qMax(sizeHint().width(), 280), sizeHint().height());
}

bool PasswordDialog::Execute(QString& password) {
  edBasePass_->clear();
  edBasePass_->setFocus();
  // Cancel, Escape or closing the box all leave password untouched.
  if (exec() != QDialog::Accepted) return false;
  password = edBasePass_->text();
  return true;
}

}  // namespace lumora::converter
