#pragma once
// Every question and message the program puts to the administrator goes
// through one object, so that the window code reads as a dialogue and tests
// answer the questions themselves.
#include <QPointer>
#include <QString>
#include <QWidget>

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
  // A warning with Yes and No (the retry question).
  virtual bool warningQuestion(const QString& text);
  // A warning with Yes and No where Yes loses something: "Нет" is the
  // default, so a stray Enter keeps it.
  virtual bool dangerQuestion(const QString& text);
  // Asks for the administrator key; false when the administrator cancels.
  // note says where the key will be kept.
  virtual bool askKey(const QString& note, QString& key);

  // The main window: the owner of prompts when no other window asks.
  void setParent(QWidget* parent) { parent_ = parent; }

  // The window a prompt opens above: the window that asked (see Asking)
  // while it is shown, else the dialog running modally, else the active
  // window, else the main window. A prompt owned by a window behind
  // another one would hide there and block every click.
  QWidget* owner() const;

  // While alive, prompts open above asker's window.
  class Asking {
   public:
    Asking(Prompts& prompts, QWidget* asker);
    ~Asking();
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

   private:
    Prompts& prompts_;
    QPointer<QWidget> previous_;
  };

 protected:
  QWidget* parent_ = nullptr;

 private:
  QPointer<QWidget> asker_;
};

}  // namespace lumora::manager
