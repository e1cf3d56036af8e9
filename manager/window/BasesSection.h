#pragma once
// The question bases on the server: upload, save and delete; deleting names the tests whose rules go with the base.
#include "manager/window/Section.h"

namespace lumora::manager {

class BasesSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "bases"; }
  QStringList tools() const override { return {"tlbUpload", "tlbSave", "tlbDelete"}; }
  QString emptyHint() const override { return "Баз на сервере нет. Добавьте базу кнопкой «Добавить из файла»."; }
  QString deleteQuestion(int row) override;

 private:
  // The tests with a rule over the base of row, asked of the server at once.
  QStringList testsUsingBase(int row) const;
};

}  // namespace lumora::manager
