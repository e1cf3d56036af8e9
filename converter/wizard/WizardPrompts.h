#pragma once
// Every question, message and file choice the wizard puts to the teacher
// goes through one object, so that the window code reads as a dialogue and
// tests answer the questions themselves.
#include <QString>

class QWidget;

namespace lumora::converter {

class WizardPrompts {
 public:
  virtual ~WizardPrompts() = default;
  virtual void information(const QString& text);
  virtual void warning(const QString& text);
  virtual void error(const QString& text);
  // A confirmation with Yes and No; true for Yes.
  virtual bool question(const QString& text);
  // The wizard's own "Да"/"Нет" box; true for "Да".
  virtual bool again(const QString& text);
  // The "Вход" box; false when the teacher cancels (password unchanged).
  virtual bool askPassword(QString& password);
  // A file to open or to save; empty when the teacher cancels. filter is in
  // Qt's form ("Name (*.a *.b)").
  virtual QString openFile(const QString& filter);
  virtual QString saveFile(const QString& proposedName, const QString& filter, const QString& defaultSuffix);
  // Opens a local file with the system's program for it.
  virtual bool openInBrowser(const QString& file);

  void setParent(QWidget* parent) { parent_ = parent; }

 protected:
  QWidget* parent_ = nullptr;
};

}  // namespace lumora::converter
