#include "manager/connection/Prompts.h"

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
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qt", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void Prompts::information(const QString& text) { QMessageBox::information(parent_, kTitle, text); }

void Prompts::warning(const QString& text) { QMessageBox::warning(parent_, kTitle, text); }

void Prompts::error(const QString& text) { QMessageBox::critical(parent_, kTitle, text); }

bool Prompts::question(const QString& text) {
  return QMessageBox::question(parent_, kTitle, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool Prompts::warningQuestion(const QString& text) {
  return QMessageBox::warning(parent_, kTitle, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool Prompts::askKey(const QString& note, QString& key) {
  bool ok = false;
  const QString text = QInputDialog::getText(
      parent_, kTitle, "Сервер требует ключ администратора.\n" + note + "\n\nКлюч администратора:",
      QLineEdit::Password, QString(), &ok);
  if (!ok || text.isEmpty()) return false;
  key = text;
  return true;
}

}  // namespace lumora::manager
