#pragma once
// Every question and message the program puts to the administrator goes
// through one object, so that the window code reads as a dialogue and tests
// answer the questions themselves.
#include <QString>

class QWidget;

namespace lumora::manager {

// Qt's own buttons, file dialogs and context menus in Russian, the
// language of the whole interface (Debian's qt6-translations-l10n). False
// when Qt's translations are not installed: they then stay English.
bool installQtTranslations();

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void information(const QString& text);
  virtual void warning(const QString& text);
  virtual void error(const QString& text);
  // A question with Yes and No; true for Yes.
  virtual bool question(const QString& text);
  // A warning with Yes and No (the retry and delete questions).
  virtual bool warningQuestion(const QString& text);
  // Asks for the administrator key; false when the administrator cancels.
  // note says where the key will be kept.
  virtual bool askKey(const QString& note, QString& key);

  void setParent(QWidget* parent) { parent_ = parent; }

 protected:
  QWidget* parent_ = nullptr;
};

}  // namespace lumora::manager
