#pragma once
// The record form of a class: its name, which may not be empty.
#include "manager/catalogue/RecordForm.h"
#include "records/CatalogueRecords.h"

class QLineEdit;

namespace lumora::manager {

inline const QString kClassNameMissing = "Введите наименование класса.";

class GroupForm : public RecordForm {
  Q_OBJECT
 public:
  GroupForm(ServerSession& session, std::int64_t id, QWidget* parent);

  Texts texts() const override;
  bool read(const std::string& data) override;
  void fill() override;
  bool take() override;
  std::string changeJson() const override { return fGroup.ToJson(); }

  QLineEdit* edtGroupName = nullptr;

 private:
  TGroup fGroup;
};

}  // namespace lumora::manager
