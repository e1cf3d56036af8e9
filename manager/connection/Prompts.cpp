/*
 * Shows every message and question as a standard Qt dialog under one shared title. Each call asks
 * owner() for the parent window, so the dialog opens above whatever window is in front at that
 * moment. Asking is a scope guard: its constructor saves the current asker and installs its own,
 * and its destructor puts the saved one back, so nested guards unwind in reverse order.
 * installQtTranslations loads Qt's own Russian translation file once, from Qt's translation
 * directory.
 */
#include "manager/connection/Prompts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLineEdit>
#include <QMessageBox>

namespace lumora::manager {

namespace {
constexpr const char* kTitle = "Менеджер системы тестирования";
}

bool installQtTranslations() {
  // One translator for the program's whole life, parented to the application.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Loading fails when the file is not in Qt's translation path. The translator is then deleted at
  // once instead of lingering as a child of the application.
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qt", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

QWidget* Prompts::owner() const {
  // asker_ is a QPointer, so a destroyed asker reads as null and falls through. A hidden asker
  // also falls through, because a dialog above a hidden window would not be seen.
  if (asker_ && asker_->isVisible()) return asker_->window();
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return active;
  // parent_ stays null until setParent is called; the message box then has no parent.
  return parent_;
}

// previous_ is a QPointer too: if the earlier asker is destroyed while this guard lives, the
// destructor restores null.
Prompts::Asking::Asking(Prompts& prompts, QWidget* asker) : prompts_(prompts), previous_(prompts.asker_) {
  prompts_.asker_ = asker;
}

Prompts::Asking::~Asking() { prompts_.asker_ = previous_; }

void Prompts::information(const QString& text) { QMessageBox::information(owner(), kTitle, text); }

void Prompts::warning(const QString& text) { QMessageBox::warning(owner(), kTitle, text); }

void Prompts::error(const QString& text) { QMessageBox::critical(owner(), kTitle, text); }

bool Prompts::question(const QString& text) {
  return QMessageBox::question(owner(), kTitle, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool Prompts::warningQuestion(const QString& text) {
  return QMessageBox::warning(owner(), kTitle, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool Prompts::dangerQuestion(const QString& text) {
  // The last argument makes No the default button.
  return QMessageBox::warning(owner(), kTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

bool Prompts::askKey(const QString& note, QString& key) {
  bool ok = false;
  const QString text = QInputDialog::getText(
      owner(), kTitle, "Сервер требует ключ администратора.\n" + note + "\n\nКлюч администратора:",
      QLineEdit::Password, QString(), &ok);
  // An empty key counts as a cancel, so the caller never receives an empty key.
  if (!ok || text.isEmpty()) return false;
  key = text;
  return true;
}

}  // namespace lumora::manager
