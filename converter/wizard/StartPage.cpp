/*
 * The first page: create and open buttons, plus a hidden language selector, whose clicks and
 * choice are forwarded as signals. readBase loads the base file named in the session, checks the
 * password, unpacks the file into the work folder, and only then gives the base to the session.
 * Each failure returns its own Opened value.
 */
#include "converter/wizard/StartPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QFileInfo>

#include "converter/UiTexts.h"
#include "converter/wizard/LanguageFile.h"
#include "converter/wizard/WizardPrompts.h"
#include "converter/wizard/WizardSession.h"
#include "core/BaseFiles.h"

namespace lumora::converter {

StartPage::StartPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlStart"));
  auto* layout = new QVBoxLayout(this);
  btnCreate_ = new QPushButton(QStringLiteral("Создать новую базу"), this);
  btnCreate_->setObjectName(QStringLiteral("btnCreate"));
  btnOpen_ = new QPushButton(QStringLiteral("Открыть базу из файла"), this);
  btnOpen_->setObjectName(QStringLiteral("btnOpen"));
  for (QPushButton* b : {btnCreate_, btnOpen_}) b->setMinimumHeight(40);
  lbLang_ = new QLabel(this);
  lbLang_->setObjectName(QStringLiteral("lbLang"));
  cbLang_ = new QComboBox(this);
  cbLang_->setObjectName(QStringLiteral("cbLang"));
  cbLang_->addItems(LanguageFile::languageNames());
  cbLang_->setCurrentIndex(0);
  // The selector is not offered in this version; the texts stay Russian.
  lbLang_->hide();
  cbLang_->hide();
  layout->addStretch();
  layout->addWidget(btnCreate_);
  layout->addWidget(btnOpen_);
  auto* langRow = new QHBoxLayout;
  langRow->addWidget(lbLang_);
  langRow->addWidget(cbLang_);
  langRow->addStretch();
  layout->addLayout(langRow);
  layout->addStretch();
  connect(btnCreate_, &QPushButton::clicked, this, &StartPage::createRequested);
  connect(btnOpen_, &QPushButton::clicked, this, &StartPage::openRequested);
  // Connected last, so setting up the list emits no languageChosen.
  connect(cbLang_, &QComboBox::currentIndexChanged, this, &StartPage::languageChosen);
}

void StartPage::relabel(const LanguageFile& lang) {
  lbLang_->setText(lang.text(QStringLiteral("lbLang")));
  btnCreate_->setText(lang.text(QStringLiteral("btnCreate")));
  btnOpen_->setText(lang.text(QStringLiteral("btnOpen")));
}

StartPage::Opened StartPage::readBase(WizardSession& session) {
  // Made absolute, so a relative name from the command line is resolved against the current
  // folder.
  const std::string file = QFileInfo(session.baseFileName).absoluteFilePath().toStdString();
  std::unique_ptr<TQuestionBase> loaded;
  // The base stays local until every check passes; a failure leaves session.base and editingBase
  // as they were.
  if (!LoadBase(loaded, file)) {
    session.prompts.warning(UiText("msgBaseNotLoaded", QStringLiteral("Не удалось загрузить базу!")));
    return Opened::NotLoaded;
  }
  // Compares the hash of session.basePassword with the stored one. An empty first password prompts
  // without the "wrong" warning, each wrong entry warns and asks again, and cancelling the prompt
  // ends with Cancelled.
  while (PasswordHash(session.basePassword.toStdString()) != loaded->FInfo.password) {
    if (!session.basePassword.isEmpty())
      session.prompts.warning(UiText("msgWrongPassword", QStringLiteral("Пароль неправильный")));
    if (!session.prompts.askPassword(session.basePassword)) return Opened::Cancelled;
  }
  std::string jsc;
  // Unpacking happens only after the password is accepted; failure gives Broken and the base is
  // not adopted.
  if (!UnpackFirst(file, session.work.path().toStdString(), jsc)) return Opened::Broken;
  // The session takes ownership of the loaded base.
  session.base = std::move(loaded);
  session.editingBase = true;
  return Opened::Yes;
}

}  // namespace lumora::converter
