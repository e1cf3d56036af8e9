#pragma once
// The open sessions: closing one grades what the pupil saved.
#include "manager/window/Section.h"

namespace lumora::manager {

class SessionsSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "sessions"; }
  QStringList tools() const override { return {"tlbDelete"}; }
  QString emptyHint() const override { return "Открытых сеансов нет: сейчас никто не проходит тест."; }
  QString deleteQuestion(int row) override;
  QString deleteText() const override { return "Завершить с проверкой"; }
};

}  // namespace lumora::manager
