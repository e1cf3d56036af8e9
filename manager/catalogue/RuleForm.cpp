/*
 * Edits one rule of a test through three choosers: the base, filled from the session's bases list
 * with each row's id as item data; a question count offered from 1 up to that base's quest_count;
 * and a points value of 1 to 3. The values live in fRule, which read fills from the reply, fill
 * shows, take updates from the choosers and changeJson sends.
 */
#include "manager/catalogue/RuleForm.h"

#include <QLabel>
#include <QComboBox>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "manager/connection/BaseLabels.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/RowLists.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

RuleForm::RuleForm(ServerSession& session, std::int64_t id, std::int64_t testId, QWidget* parent)
    : RecordForm(session, id, parent) {
  auto* l = new QVBoxLayout(this);
  l->addWidget(label("База заданий:", this));
  cmbRuleFile = new QComboBox(this);
  l->addWidget(cmbRuleFile);
  l->addWidget(label("Взять заданий в тест:", this));
  cmbRuleQuestCount = new QComboBox(this);
  l->addWidget(cmbRuleQuestCount);
  l->addWidget(label("Балл начисляемый за задание:", this));
  cmbRuleBall = new QComboBox(this);
  cmbRuleBall->addItems({"1", "2", "3"});
  l->addWidget(cmbRuleBall);
  // activated fires only on a user's choice, so fill calls ruleFileSelected itself after setting
  // the base in code.
  connect(cmbRuleFile, &QComboBox::activated, this, [this] { ruleFileSelected(); });
  fRule.id = static_cast<std::int32_t>(id);
  fRule.id_test = static_cast<std::int32_t>(testId);
}

RecordForm::Texts RuleForm::texts() const {
  return {"test_rules", "Добавление правила", "Редактирование правила", "Ошибка открытия правила, повторите позже"};
}

void RuleForm::beforeLoad() { session_.refreshList("bases"); }

bool RuleForm::read(const std::string& data) {
  if (!fRule.FromJson(data)) return false;
  // Keeps the dialog's id rather than whatever id the reply carries.
  fRule.id = static_cast<std::int32_t>(id_);
  return true;
}

void RuleForm::fill() {
  cmbRuleFile->clear();
  const std::vector<std::string> labels = baseLabels(session_.caches.bases);
  for (int row = 0; row < static_cast<int>(labels.size()); ++row)
    cmbRuleFile->addItem(QString::fromStdString(labels[static_cast<std::size_t>(row)]),
                         QVariant::fromValue<qlonglong>(idAt(session_.caches.bases, row)));
  // findData gives -1 when the rule's base is no longer in the list, which leaves the chooser
  // empty and makes take refuse.
  cmbRuleFile->setCurrentIndex(cmbRuleFile->findData(QVariant::fromValue<qlonglong>(fRule.id_base)));
  ruleFileSelected();
  cmbRuleBall->setCurrentIndex(cmbRuleBall->findText(QString::number(fRule.ball)));
}

void RuleForm::ruleFileSelected() {
  cmbRuleQuestCount->clear();
  if (cmbRuleFile->currentIndex() >= 0) {
    const int row = indexOfId(session_.caches.bases, cmbRuleFile->currentData().toLongLong());
    // A base id missing from the list, or a row without quest_count, offers no counts.
    const std::int64_t count = row < 0 ? 0 : intAt(session_.caches.bases, row, "quest_count", 0);
    for (std::int64_t i = 1; i <= count; ++i) cmbRuleQuestCount->addItem(QString::number(i));
  }
  // Keeps the stored count only where the new list reaches it: a count of 5 against a base of 3
  // questions leaves nothing chosen.
  if (fRule.quest_count > 0 && cmbRuleQuestCount->count() >= fRule.quest_count)
    cmbRuleQuestCount->setCurrentIndex(fRule.quest_count - 1);
  else
    cmbRuleQuestCount->setCurrentIndex(-1);
}

bool RuleForm::take() {
  if (cmbRuleFile->currentIndex() < 0 || cmbRuleQuestCount->currentIndex() < 0 || cmbRuleBall->currentIndex() < 0) {
    session_.prompts().warning("Заполните все значения");
    return false;
  }
  fRule.id_base = static_cast<std::int32_t>(cmbRuleFile->currentData().toLongLong());
  fRule.quest_count = toInt(cmbRuleQuestCount->currentText());
  fRule.ball = toInt(cmbRuleBall->currentText());
  return true;
}

std::string RuleForm::changeJson() const {
  nlohmann::json object = fRule.AsJson();
  // The row id in id_base is what the server keys the base by; the change goes as a one-element
  // array.
  object.erase("id_file");
  return nlohmann::json::array({object}).dump();
}

}  // namespace lumora::manager
