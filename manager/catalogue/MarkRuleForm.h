#pragma once
// The record form of a test's mark rule: a band of points (from, to), the
// message the pupil reads and the mark.
#include "manager/catalogue/RecordForm.h"
#include "records/CatalogueRecords.h"

class QLineEdit;
class QPlainTextEdit;

namespace lumora::manager {

class MarkRuleForm : public RecordForm {
  Q_OBJECT
 public:
  // testId: the test the mark rule belongs to.
  MarkRuleForm(ServerSession& session, std::int64_t id, std::int64_t testId, QWidget* parent);

  Texts texts() const override;
  bool read(const std::string& data) override;
  void fill() override;
  bool take() override;
  std::string changeJson() const override { return fMarkRule.ToJson(); }

  QLineEdit* edtMarkRuleBallFrom = nullptr;
  QLineEdit* edtMarkRuleBallTo = nullptr;
  QPlainTextEdit* memMarkRuleInfo = nullptr;
  QLineEdit* edtMarkRuleResult = nullptr;

 private:
  TMarkRule fMarkRule;
};

}  // namespace lumora::manager
