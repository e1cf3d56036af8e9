/*
 * The editor form for one mark rule of a test: two point bounds, a message and a mark. They are
 * copied between the widgets and the record that RecordEditor sends to the "mark_rules" table.
 */
#include "manager/catalogue/MarkRuleForm.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace lumora::manager {

MarkRuleForm::MarkRuleForm(ServerSession& session, std::int64_t id, std::int64_t testId, QWidget* parent)
    : RecordForm(session, id, parent) {
  auto* l = new QVBoxLayout(this);
  l->addWidget(label("Набранный балл         от                   до", this));
  auto* range = new QHBoxLayout;
  edtMarkRuleBallFrom = new QLineEdit(this);
  edtMarkRuleBallTo = new QLineEdit(this);
  // Each bound takes at most three digits, and the validator keeps typed values within 0 to 999.
  for (QLineEdit* e : {edtMarkRuleBallFrom, edtMarkRuleBallTo}) {
    e->setMaxLength(3);
    e->setValidator(new QIntValidator(0, 999, e));
    range->addWidget(e);
  }
  l->addLayout(range);
  l->addWidget(label("Сообщение", this));
  memMarkRuleInfo = new QPlainTextEdit(this);
  memMarkRuleInfo->setTabChangesFocus(true);  // Tab goes on to "Оценка", as in every other field
  memMarkRuleInfo->setFixedHeight(80);
  l->addWidget(memMarkRuleInfo);
  l->addWidget(label("Оценка", this));
  edtMarkRuleResult = new QLineEdit(this);
  edtMarkRuleResult->setMaxLength(100);
  l->addWidget(edtMarkRuleResult);
  fMarkRule.id = static_cast<std::int32_t>(id);
  // The test id comes from the caller and is set once here. read below forces back only id, so
  // after a load id_test holds whatever FromJson left in it.
  fMarkRule.id_test = static_cast<std::int32_t>(testId);
}

RecordForm::Texts MarkRuleForm::texts() const {
  return {"mark_rules", "Добавление правила оценки", "Редактирование правила оценки",
          "Ошибка открытия правила оценки, повторите позже"};
}

bool MarkRuleForm::read(const std::string& data) {
  if (!fMarkRule.FromJson(data)) return false;
  fMarkRule.id = static_cast<std::int32_t>(id_);
  return true;
}

void MarkRuleForm::fill() {
  edtMarkRuleBallFrom->setText(QString::number(fMarkRule.ball_from));
  edtMarkRuleBallTo->setText(QString::number(fMarkRule.ball_to));
  edtMarkRuleResult->setText(QString::fromStdString(fMarkRule.result));
  memMarkRuleInfo->setPlainText(QString::fromStdString(fMarkRule.info));
}

// Nothing is refused here. The bounds are whatever the validators let through, the message is
// trimmed, and the mark is kept exactly as typed, spaces included.
bool MarkRuleForm::take() {
  fMarkRule.ball_from = toInt(edtMarkRuleBallFrom->text());
  fMarkRule.ball_to = toInt(edtMarkRuleBallTo->text());
  fMarkRule.info = memMarkRuleInfo->toPlainText().trimmed().toStdString();
  fMarkRule.result = edtMarkRuleResult->text().toStdString();
  return true;
}

}  // namespace lumora::manager
