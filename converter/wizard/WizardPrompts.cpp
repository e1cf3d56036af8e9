/*
 * Implements each prompt with a standard Qt dialog or with the wizard's AgainDialog and
 * PasswordDialog. Every dialog is parented to the widget given to setParent and titled in the
 * interface language. Every method is virtual, so a subclass can answer in place of the teacher.
 */
#include "converter/wizard/WizardPrompts.h"

#include "converter/UiTexts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "converter/wizard/AgainDialog.h"
#include "converter/wizard/PasswordDialog.h"

namespace lumora::converter {

namespace {
QString Title() { return UiText("dlgTitle", QStringLiteral("Конвертер заданий KVX")); }
}

void WizardPrompts::information(const QString& text) { QMessageBox::information(parent_, Title(), text); }

void WizardPrompts::warning(const QString& text) { QMessageBox::warning(parent_, Title(), text); }

void WizardPrompts::error(const QString& text) { QMessageBox::critical(parent_, Title(), text); }

bool WizardPrompts::question(const QString& text) {
  // No is the default button, so pressing Enter does not confirm.
  return QMessageBox::question(parent_, Title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

bool WizardPrompts::again(const QString& text) {
  AgainDialog dialog(parent_);
  return dialog.Execute(text);
}

bool WizardPrompts::askPassword(QString& password) {
  PasswordDialog dialog(parent_);
  return dialog.Execute(password);
}

QString WizardPrompts::openFile(const QString& filter) {
  return QFileDialog::getOpenFileName(parent_, Title(), QString(), filter);
}

QString WizardPrompts::saveFile(const QString& proposedName, const QString& filter, const QString& defaultSuffix) {
  // A dialog object is used rather than the static getter so that a default suffix is added to a
  // name typed without one.
  QFileDialog dialog(parent_, Title(), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(defaultSuffix);
  dialog.selectFile(proposedName);
  // Cancelling, or accepting with nothing selected, gives an empty name.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

bool WizardPrompts::openInBrowser(const QString& file) {
  // The path is normalised before it becomes a file URL. The result is whether the system managed
  // to open it.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::cleanPath(file)));
}

}  // namespace lumora::converter
