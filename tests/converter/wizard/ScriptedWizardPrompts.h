#pragma once
// Prompts that record what the wizard asked and answer from a script.
#include <QStringList>

#include <deque>
#include <functional>

#include "converter/wizard/WizardPrompts.h"

namespace lumora::test {

class ScriptedWizardPrompts : public converter::WizardPrompts {
 public:
  QStringList shown;  // "kind: text", in order
  // Answers questions and the "Да"/"Нет" box; Yes when unset.
  std::function<bool(const QString&)> answer;
  std::deque<QString> passwords;  // answers to the password box; empty: cancel
  std::deque<QString> openFiles;  // chosen files; empty: cancelled
  std::deque<QString> saveFiles;
  QStringList openFilters, proposedNames, browsed;
  int passwordPrompts = 0;

  void information(const QString& text) override { shown << "information: " + text; }
  void warning(const QString& text) override { shown << "warning: " + text; }
  void error(const QString& text) override { shown << "error: " + text; }
  bool question(const QString& text) override {
    shown << "question: " + text;
    return answer ? answer(text) : true;
  }
  bool again(const QString& text) override {
    shown << "again: " + text;
    return answer ? answer(text) : true;
  }
  bool askPassword(QString& password) override {
    ++passwordPrompts;
    shown << "password";
    if (passwords.empty()) return false;
    password = passwords.front();
    passwords.pop_front();
    return true;
  }
  QString openFile(const QString& filter) override {
    openFilters << filter;
    if (openFiles.empty()) return {};
    const QString f = openFiles.front();
    openFiles.pop_front();
    return f;
  }
  QString saveFile(const QString& proposedName, const QString&, const QString&) override {
    proposedNames << proposedName;
    if (saveFiles.empty()) return {};
    const QString f = saveFiles.front();
    saveFiles.pop_front();
    return f;
  }
  bool openInBrowser(const QString& file) override {
    browsed << file;
    return true;
  }
  int count(const QString& entry) const { return static_cast<int>(shown.count(entry)); }
};

}  // namespace lumora::test
