#pragma once
// The classes: a record editor per class, and the way into a class's pupils.
#include "manager/window/Section.h"

namespace lumora::manager {

class GroupsSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "groups"; }
  QStringList tools() const override { return {"tlbAdd", "tlbEdit", "tlbDelete", "tlbUsers"}; }
  QString emptyHint() const override { return "Классов нет. Добавьте класс кнопкой «Добавить»."; }
  void add() override;
  void edit(std::int64_t id) override;
};

}  // namespace lumora::manager
