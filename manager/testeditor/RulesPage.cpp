/*
 * Works out, from the rule rows the page's model holds, the totals line and the warnings shown
 * under the rules list. sumRules and ruleWarnings are free functions over the rows, so they can be
 * used without a page. After each reload, RulesPage::reloaded calls both. It shows the totals in
 * its info label, passes them on through onTotals, and shows the warnings in a red label that is
 * hidden when there are none.
 */
#include "manager/testeditor/RulesPage.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "core/Text.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// The integer of a rule row's member; false for anything else.
bool memberInt(const nlohmann::ordered_json& rows, int row, const char* field, long long& out, std::string& bad) {
  const std::string text = rowValue(rows, row, field);
  std::int64_t value = 0;
  if (!ParseInt64(text, value)) {
    // The unparsed text goes back to the caller for its error message.
    bad = text;
    return false;
  }
  out = value;
  return true;
}

}  // namespace

QString totalsText(long long count, long long maximum) {
  return "Заданий: " + QString::number(count) + "   Макс. балл: " + QString::number(maximum);
}

bool sumRules(const nlohmann::ordered_json& rows, RuleTotals& totals, std::string& bad) {
  RuleTotals sum;
  // max with 0 makes a negative row count run the loop zero times.
  for (int r = 0; r < std::max(0, rowCount(rows)); ++r) {
    long long count = 0;
    long long ball = 0;
    if (!memberInt(rows, r, "quest_count", count, bad) || !memberInt(rows, r, "ball", ball, bad)) return false;
    sum.count += count;
    // Example: rows (quest_count 5, ball 2) and (3, 4) give count 8 and maximum 5*2 + 3*4 = 22.
    sum.maximum += ball * count;
  }
  // totals changes only when every row parsed, so a failure leaves the caller's value untouched.
  totals = sum;
  return true;
}

QStringList ruleWarnings(const nlohmann::ordered_json& rows) {
  QStringList warnings;
  std::map<std::string, int> uses;
  for (int r = 0; r < std::max(0, rowCount(rows)); ++r) {
    const QString name = QString::fromStdString(rowValue(rows, r, "base_name"));
    std::int64_t wanted = 0;
    std::int64_t held = 0;
    // A row whose counts do not parse gives no count warning.
    if (ParseInt64(rowValue(rows, r, "quest_count"), wanted) &&
        ParseInt64(rowValue(rows, r, "base_quest_count"), held) && wanted > held)
      warnings << "Правило " + QString::number(r + 1) + " просит " + QString::number(wanted) +
                      " заданий, а в базе «" + name + "» их " + QString::number(held) +
                      ": из неё не будет выбрано ни одного.";
    const std::string base = rowValue(rows, r, "id_base");
    // Warning when the counter reaches exactly 2 reports each base once, however many rules use
    // it; rows with an empty base id are not counted.
    if (!base.empty() && ++uses[base] == 2)
      warnings << "База «" + name + "» используется в нескольких правилах: задания могут повториться.";
  }
  return warnings;
}

RulesPage::RulesPage(ServerSession& session, const RecordEditor::Runner& runner, QWidget* parent)
    : RecordListPage(session, EditMode::Rule, {"tlbRule", "tlbRulesAdd", "tlbRulesEdit", "tlbRulesDelete", "tlbRulesRefresh"},
                     runner, parent) {
  lblRuleWarnings = new QLabel(this);
  lblRuleWarnings->setWordWrap(true);
  lblRuleWarnings->setStyleSheet("color: #b00020;");
  lblRuleWarnings->hide();
  layout_->addWidget(lblRuleWarnings);
}

void RulesPage::reloaded() {
  RuleTotals totals;
  std::string bad;
  // On a bad number the info label and warnings keep their earlier text.
  if (!sumRules(model().rows(), totals, bad)) {
    session_.prompts().error("«" + QString::fromStdString(bad) + "» не является целым числом");
    return;
  }
  info->setText(totalsText(totals.count, totals.maximum));
  if (onTotals) onTotals(info->text());
  const QStringList warnings = ruleWarnings(model().rows());
  lblRuleWarnings->setText(warnings.join('\n'));
  lblRuleWarnings->setVisible(!warnings.isEmpty());
}

}  // namespace lumora::manager
