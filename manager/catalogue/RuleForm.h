#pragma once
// The record form of a test's rule: a base the server holds, how many of its
// questions the test takes, and the points each is worth.
#include "manager/catalogue/RecordForm.h"
#include "records/CatalogueRecords.h"

class QComboBox;

namespace lumora::manager {

class RuleForm : public RecordForm {
  Q_OBJECT
 public:
  // testId: the test the rule belongs to.
  RuleForm(ServerSession& session, std::int64_t id, std::int64_t testId, QWidget* parent);

  Texts texts() const override;
  // The base chooser shows what the server holds now, not an old list.
  void beforeLoad() override;
  bool read(const std::string& data) override;
  void fill() override;
  bool take() override;
  // The server keeps a rule's base by its row id alone.
  std::string changeJson() const override;

  QComboBox* cmbRuleFile = nullptr;
  QComboBox* cmbRuleQuestCount = nullptr;
  QComboBox* cmbRuleBall = nullptr;

 private:
  // Offers as many questions as the chosen base has.
  void ruleFileSelected();

  TRule fRule;
};

}  // namespace lumora::manager
