#pragma once
// What the wizard's pages share while a base is made or edited: the base,
// its private work folder, the document importer, the base's file and
// password, and whether the work is saved. The pages read and change it;
// the window (the frame) owns it.
#include <QString>

#include <functional>
#include <memory>

#include "converter/BaseSaver.h"
#include "converter/DocumentImport.h"
#include "core/QuestionBase.h"

namespace lumora::converter {

class WizardPrompts;

// The base's details as the teacher gave them on the details page.
struct BaseDetails {
  QString subject, theme, author, password;
};

// The frame's progress panel, for pages that work for a while.
struct ProgressView {
  std::function<void(const QString& text, int percent)> show;
  std::function<void(int percent)> setPercent;
  std::function<void()> hide;
};

struct WizardSession {
  explicit WizardSession(WizardPrompts& p) : prompts(p) {}

  WizardPrompts& prompts;
  WorkFolder work;
  DocumentImporter importer;
  std::unique_ptr<TQuestionBase> base;
  BaseDetails details;
  ProgressView progress;
  int language = 0;

  bool saved = true;
  // The task text changed since the last analysis.
  bool textChanged = true;
  bool editingBase = false;
  // Formatting that sets a variant apart counts as its mark.
  bool emphasisMarks = false;
  QString baseFileName;
  QString basePassword;
};

}  // namespace lumora::converter
