#pragma once
// Prompts that record what the program asked and answer from a script.
#include <QStringList>
#include <deque>
#include <functional>

#include "manager/connection/Prompts.h"

namespace lumora::test {

class ScriptedPrompts : public manager::Prompts {
 public:
  QStringList shown;  // "kind: text", in order
  // Answers questions (question, warningQuestion, dangerQuestion); Yes when unset.
  std::function<bool(const QString&)> answer;
  std::deque<QString> keys;  // answers to the key prompt; empty: cancel
  int keyPrompts = 0;

  void information(const QString& text) override { shown << "information: " + text; }
  void warning(const QString& text) override { shown << "warning: " + text; }
  void error(const QString& text) override { shown << "error: " + text; }
  bool question(const QString& text) override {
    shown << "question: " + text;
    return answer ? answer(text) : true;
  }
  bool warningQuestion(const QString& text) override {
    shown << "warningQuestion: " + text;
    return answer ? answer(text) : true;
  }
  bool dangerQuestion(const QString& text) override {
    shown << "dangerQuestion: " + text;
    return answer ? answer(text) : true;
  }
  bool askKey(const QString& note, QString& key) override {
    ++keyPrompts;
    shown << "key: " + note;
    if (keys.empty()) return false;
    key = keys.front();
    keys.pop_front();
    return true;
  }
  bool saw(const QString& text) const {
    for (const QString& s : shown)
      if (s.contains(text)) return true;
    return false;
  }
};

}  // namespace lumora::test
