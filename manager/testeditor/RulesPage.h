#pragma once
// The test editor's page of rules (how many questions from which base, at
// what score), with the totals they make and what is wrong with them
// though the server takes them.
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "manager/testeditor/RecordListPage.h"

class QLabel;

namespace lumora::manager {

// The line under both grids: "Заданий: N   Макс. балл: M".
QString totalsText(long long count, long long maximum);

// Totals of the rules' rows: the question count and the highest score. False
// with the offending text in bad when a "quest_count" or "ball" is no integer.
struct RuleTotals {
  long long count = 0;
  long long maximum = 0;
};
bool sumRules(const nlohmann::ordered_json& rows, RuleTotals& totals, std::string& bad);

// What is wrong with the rules though the server takes them: a rule asking
// for more questions than its base holds draws nothing from it, and a base
// used twice may give the pupil one question twice.
QStringList ruleWarnings(const nlohmann::ordered_json& rows);

class RulesPage : public RecordListPage {
  Q_OBJECT
 public:
  RulesPage(ServerSession& session, const RecordEditor::Runner& runner, QWidget* parent);

  // Told the totals line after each reload, for the pages that show it too.
  std::function<void(const QString&)> onTotals;

  QLabel* lblRuleWarnings = nullptr;

 protected:
  void reloaded() override;
};

}  // namespace lumora::manager
