#pragma once
// The pupils of the class shown: one at a time or a list at once.
#include "manager/window/Section.h"

namespace lumora::manager {

class PupilsSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "users"; }
  QStringList tools() const override { return {"tlbAdd", "tlbEdit", "tlbDelete", "tlbAddUsers"}; }
  QString emptyHint() const override { return "В классе нет учащихся. Добавьте их кнопкой «Добавить» или «Добавить список»."; }
  void refresh() override;
  void add() override;
  void edit(std::int64_t id) override;
};

}  // namespace lumora::manager
