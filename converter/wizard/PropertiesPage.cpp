/*
 * Five line edits, for subject, theme, author and the password twice, laid out as a form. Every
 * edit re-checks the two passwords, toggles the warning label and emits changed. nextEnabled
 * reports complete. leave copies the fields into session.details only when going past step 2 with
 * matching passwords. setFields fills both password fields, so an opened base's details pass the
 * check at once.
 */
#include "converter/wizard/PropertiesPage.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "converter/wizard/LanguageFile.h"

#include "converter/UiTexts.h"
#include "converter/wizard/WizardPrompts.h"
#include "converter/wizard/WizardSession.h"

namespace lumora::converter {

WizardFooter PropertiesPage::footer() const {
  WizardFooter f;
  f.next = true;
  f.nextText = UiText("btnNext", QStringLiteral("Далее"));
  return f;
}

bool PropertiesPage::leave(WizardSession& session, int toStep) {
  // Going to step 2 or back needs no check and leaves session.details as they were; leaving for
  // step 1 with differing passwords still succeeds.
  if (toStep <= 2) return true;
  if (!passwordsAgree()) {
    session.prompts.error(UiText("msgPasswordsDiffer", QStringLiteral("Введенные пароли не совпадают!")));
    return false;
  }
  // Stored untrimmed; this is the only place the page writes the session's details.
  session.details = {subject(), theme(), author(), password()};
  return true;
}


PropertiesPage::PropertiesPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlProperties"));
  auto* form = new QFormLayout(this);
  // Each field is capped at 255 characters; masked ones echo as a password.
  const auto field = [this](const char* name, bool masked) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(255);
    if (masked) e->setEchoMode(QLineEdit::Password);
    return e;
  };
  edSubject_ = field("edSubject", false);
  edTheme_ = field("edTheme", false);
  edtAuthor_ = field("edtAuthor", false);
  edPass_ = field("edPass", true);
  edPass2_ = field("edPass2", true);
  lbSubject_ = new QLabel(this);
  lbSubject_->setObjectName(QStringLiteral("lbSubject"));
  lbTheme_ = new QLabel(this);
  lbTheme_->setObjectName(QStringLiteral("lbTheme"));
  lbPassword_ = new QLabel(this);
  lbPassword_->setObjectName(QStringLiteral("lbPassword"));
  form->addRow(lbSubject_, edSubject_);
  form->addRow(lbTheme_, edTheme_);
  // Author, repeat-password and mismatch labels start with Russian texts, while subject, theme and
  // password labels stay blank until relabel.
  lbAuthor_ = new QLabel(QStringLiteral("Автор/источник:"), this);
  form->addRow(lbAuthor_, edtAuthor_);
  form->addRow(lbPassword_, edPass_);
  lbPassword2_ = new QLabel(QStringLiteral("Повторите пароль:"), this);
  form->addRow(lbPassword2_, edPass2_);
  lbNotSame_ = new QLabel(QStringLiteral("Пароли не совпадают"), this);
  lbNotSame_->setObjectName(QStringLiteral("lbNotSame"));
  lbNotSame_->setStyleSheet(QStringLiteral("color: #c00000;"));
  // Hidden at first because two empty password fields agree.
  lbNotSame_->hide();
  form->addRow(lbNotSame_);
  for (QLineEdit* e : {edSubject_, edTheme_, edtAuthor_, edPass_, edPass2_}) {
    // All five fields, not only the passwords, trigger this, so a subject or theme edit also emits
    // changed.
    connect(e, &QLineEdit::textChanged, this, [this] {
      lbNotSame_->setVisible(!passwordsAgree());
      emit changed();
    });
    // Enter in any field emits submitted.
    connect(e, &QLineEdit::returnPressed, this, &PropertiesPage::submitted);
  }
}

QString PropertiesPage::subject() const { return edSubject_->text(); }
QString PropertiesPage::theme() const { return edTheme_->text(); }
QString PropertiesPage::author() const { return edtAuthor_->text(); }
QString PropertiesPage::password() const { return edPass_->text(); }
// An exact comparison: "abc" and "abc " differ.
bool PropertiesPage::passwordsAgree() const { return edPass_->text() == edPass2_->text(); }

bool PropertiesPage::complete() const {
  // Author and password may be empty, and two empty passwords agree.
  return !edSubject_->text().trimmed().isEmpty() && !edTheme_->text().trimmed().isEmpty() && passwordsAgree();
}

void PropertiesPage::setFields(const QString& subject, const QString& theme, const QString& author,
                               const QString& password) {
  edSubject_->setText(subject);
  edTheme_->setText(theme);
  edtAuthor_->setText(author);
  edPass_->setText(password);
  // Each setText fires textChanged, so changed is emitted once per field.
  edPass2_->setText(password);
}

void PropertiesPage::clear() {
  // The mismatch label hides again through textChanged, since empty fields agree; session.details
  // are not touched.
  for (QLineEdit* e : {edSubject_, edTheme_, edtAuthor_, edPass_, edPass2_}) e->clear();
}

void PropertiesPage::relabel(const LanguageFile& lang) {
  lbSubject_->setText(lang.text(QStringLiteral("lbSubject")));
  lbTheme_->setText(lang.text(QStringLiteral("lbTheme")));
  lbPassword_->setText(lang.text(QStringLiteral("lbPassword")));
  lbAuthor_->setText(lang.text(QStringLiteral("lbAuthor")));
  lbPassword2_->setText(lang.text(QStringLiteral("lbPassword2")));
  lbNotSame_->setText(lang.text(QStringLiteral("lbNotSame")));
}

}  // namespace lumora::converter
