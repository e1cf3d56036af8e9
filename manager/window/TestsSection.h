#pragma once
// The tests: the test editor for adding and editing, switching on and off.
#include "manager/window/Section.h"

namespace lumora::manager {

class TestsSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "tests"; }
  QStringList tools() const override { return {"tlbAdd", "tlbEdit", "tlbUpload", "tlbSave", "tlbDelete"}; }
  QString emptyHint() const override { return "Тестов нет. Создайте тест кнопкой «Добавить» или загрузите кнопкой «Добавить из файла»."; }
  void add() override;
  void edit(std::int64_t id) override;
  void rowChanged(int row, bool rowOk) override;
};

}  // namespace lumora::manager
