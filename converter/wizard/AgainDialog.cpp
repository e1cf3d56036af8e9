/*
 * A modal Yes/No question box on a blue gradient. The constructor builds a word-wrapped message
 * above two buttons, with Yes wired to accept and No to reject. Execute swaps in the message,
 * refits the fixed size and reports whether the dialog was accepted.
 */
#include "converter/wizard/AgainDialog.h"

#include "converter/UiTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora::converter {

AgainDialog::AgainDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(UiText("dlgTitle", QStringLiteral("Конвертер заданий KVX")));
  setObjectName(QStringLiteral("frmAgain"));
  setStyleSheet(QStringLiteral("#frmAgain { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                               "stop:0 #0370a6, stop:1 #02466a); } #frmAgain QLabel { color: white; }"));
  message_ = new QLabel(UiText("msgAgain", QStringLiteral("Создать еще одну базу?")), this);
  message_->setWordWrap(true);
  message_->setMinimumWidth(320);
  auto* yes = new QPushButton(UiText("btnYes", QStringLiteral("Да")), this);
  auto* no = new QPushButton(UiText("btnNo", QStringLiteral("Нет")), this);
  yes->setObjectName(QStringLiteral("btnYes"));
  no->setObjectName(QStringLiteral("btnNo"));
  // Yes is the default button, so Enter answers Yes.
  yes->setDefault(true);
  connect(yes, &QPushButton::clicked, this, &QDialog::accept);
  connect(no, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(no);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addLayout(buttons);
  // The dialog is fixed to the size its layout asks for.
  setFixedSize(sizeHint());
}

bool AgainDialog::Execute(const QString& text) {
  message_->setText(text);
  // The size is fixed, so it is recomputed for the new text, which may wrap to a different number
  // of lines.
  setFixedSize(sizeHint());
  return exec() == QDialog::Accepted;
}

}  // namespace lumora::converter
