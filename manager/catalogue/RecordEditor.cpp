#include "manager/catalogue/RecordEditor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "manager/connection/BaseLabels.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/RowLists.h"
#include "manager/connection/ServerSession.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

struct ModeTexts {
  const char* table;
  const char* adding;
  const char* editing;
  const char* loadError;
};

const ModeTexts& textsOf(EditMode mode) {
  static const ModeTexts texts[] = {
      {"groups", "Добавление класса/группы", "Редактирование класса/группы", "Ошибка открытия класса, повторите позже"},
      {"users", "Добавление учащегося", "Редактирование учащегося", "Ошибка открытия учащегося, повторите позже"},
      {"test_rules", "Добавление правила", "Редактирование правила", "Ошибка открытия правила, повторите позже"},
      {"mark_rules", "Добавление правила оценки", "Редактирование правила оценки",
       "Ошибка открытия правила оценки, повторите позже"},
  };
  return texts[static_cast<int>(mode)];
}

int toInt(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : 0;
}

QLabel* label(const char* text, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setWordWrap(true);
  return l;
}

}  // namespace

RecordEditor::RecordEditor(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
                           QWidget* parent)
    : QDialog(parent), session_(session), mode_(mode), id_(id) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedWidth(298);
  setWindowTitle(QString::fromUtf8(id == -1 ? textsOf(mode).adding : textsOf(mode).editing));

  auto* layout = new QVBoxLayout(this);
  QWidget* panel = nullptr;
  switch (mode) {
    case EditMode::Group: panel = buildGroupPanel(); break;
    case EditMode::Pupil: panel = buildPupilPanel(); break;
    case EditMode::Rule: panel = buildRulePanel(); break;
    case EditMode::MarkRule: panel = buildMarkRulePanel(); break;
  }
  layout->addWidget(panel);
  auto* bottom = new QHBoxLayout;
  btnSave = new QPushButton("Сохранить", this);
  btnCancel = new QPushButton("Отмена", this);
  btnSave->setDefault(true);
  bottom->addStretch();
  bottom->addWidget(btnSave);
  bottom->addWidget(btnCancel);
  layout->addLayout(bottom);
  connect(btnSave, &QPushButton::clicked, this, [this] { save(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  const std::int32_t rowId = static_cast<std::int32_t>(id);
  const std::int32_t parent32 = static_cast<std::int32_t>(parentId);
  fGroup.id = rowId;
  fPupil.id = rowId;
  fPupil.id_group = parent32;
  fRule.id = rowId;
  fRule.id_test = parent32;
  fMarkRule.id = rowId;
  fMarkRule.id_test = parent32;
  fillPanel();
  adjustSize();
}

QWidget* RecordEditor::buildGroupPanel() {
  auto* panel = new QWidget(this);
  auto* l = new QVBoxLayout(panel);
  l->addWidget(label("Наименование класса/группы:", panel));
  edtGroupName = new QLineEdit(panel);
  l->addWidget(edtGroupName);
  return panel;
}

QWidget* RecordEditor::buildPupilPanel() {
  auto* panel = new QWidget(this);
  auto* l = new QVBoxLayout(panel);
  l->addWidget(label("Имя пользователя (фамилия, имя):", panel));
  edtPupilFio = new QLineEdit(panel);
  l->addWidget(edtPupilFio);
  l->addWidget(label("Пароль:", panel));
  edtPupilPass = new QLineEdit(panel);
  edtPupilPass->setEchoMode(QLineEdit::Password);
  l->addWidget(edtPupilPass);
  lblPassState_ = new QLabel(panel);
  lblPassState_->setWordWrap(true);
  l->addWidget(lblPassState_);
  auto* buttons = new QHBoxLayout;
  btnNewPass = new QPushButton("Новый пароль", panel);
  btnDelPass = new QPushButton("Удалить пароль", panel);
  btnNewPass->setAutoDefault(false);
  btnDelPass->setAutoDefault(false);
  buttons->addWidget(btnNewPass);
  buttons->addWidget(btnDelPass);
  l->addLayout(buttons);
  connect(btnNewPass, &QPushButton::clicked, this, &RecordEditor::newPassword);
  connect(btnDelPass, &QPushButton::clicked, this, &RecordEditor::removePassword);
  return panel;
}

QWidget* RecordEditor::buildRulePanel() {
  auto* panel = new QWidget(this);
  auto* l = new QVBoxLayout(panel);
  l->addWidget(label("База заданий:", panel));
  cmbRuleFile = new QComboBox(panel);
  l->addWidget(cmbRuleFile);
  l->addWidget(label("Взять заданий в тест:", panel));
  cmbRuleQuestCount = new QComboBox(panel);
  l->addWidget(cmbRuleQuestCount);
  l->addWidget(label("Балл начисляемый за задание:", panel));
  cmbRuleBall = new QComboBox(panel);
  cmbRuleBall->addItems({"1", "2", "3"});
  l->addWidget(cmbRuleBall);
  connect(cmbRuleFile, &QComboBox::activated, this, [this] { ruleFileSelected(); });
  return panel;
}

QWidget* RecordEditor::buildMarkRulePanel() {
  auto* panel = new QWidget(this);
  auto* l = new QVBoxLayout(panel);
  l->addWidget(label("Набранный балл         от                   до", panel));
  auto* range = new QHBoxLayout;
  edtMarkRuleBallFrom = new QLineEdit(panel);
  edtMarkRuleBallTo = new QLineEdit(panel);
  for (QLineEdit* e : {edtMarkRuleBallFrom, edtMarkRuleBallTo}) {
    e->setMaxLength(3);
    e->setValidator(new QIntValidator(0, 999, e));
    range->addWidget(e);
  }
  l->addLayout(range);
  l->addWidget(label("Сообщение", panel));
  memMarkRuleInfo = new QPlainTextEdit(panel);
  memMarkRuleInfo->setTabChangesFocus(true);  // Tab goes on to "Оценка", as in every other field
  memMarkRuleInfo->setFixedHeight(80);
  l->addWidget(memMarkRuleInfo);
  l->addWidget(label("Оценка", panel));
  edtMarkRuleResult = new QLineEdit(panel);
  edtMarkRuleResult->setMaxLength(100);
  l->addWidget(edtMarkRuleResult);
  return panel;
}

std::string RecordEditor::tableName() const { return textsOf(mode_).table; }

bool RecordEditor::prepare() {
  // The base chooser shows what the server holds now, not an old list.
  if (mode_ == EditMode::Rule) session_.refreshList("bases");
  if (id_ > 0) {
    const protocol::ActionReply reply = session_.requestCommand(tableName(), "get", "", id_);
    bool read = reply.ok();
    if (read) {
      switch (mode_) {
        case EditMode::Group: read = fGroup.FromJson(reply.record.data); break;
        case EditMode::Pupil: read = fPupil.FromJson(reply.record.data); break;
        case EditMode::Rule: read = fRule.FromJson(reply.record.data); break;
        case EditMode::MarkRule: read = fMarkRule.FromJson(reply.record.data); break;
      }
    }
    if (!read) {
      session_.prompts().error(QString::fromUtf8(textsOf(mode_).loadError));
      return false;
    }
    // The row's own id, whatever the reader made of it.
    fGroup.id = fPupil.id = fRule.id = fMarkRule.id = static_cast<std::int32_t>(id_);
  }
  fillPanel();
  return true;
}

void RecordEditor::fillPanel() {
  switch (mode_) {
    case EditMode::Group:
      edtGroupName->setText(QString::fromStdString(fGroup.name));
      break;
    case EditMode::Pupil:
      fPupil.passChanged = false;
      edtPupilFio->setText(QString::fromStdString(fPupil.fio));
      storedPassword_ = fPupil.pass == kPasswordMask;
      // A new pupil has nothing stored: the box takes a password at once.
      passState_ = id_ == -1 ? PasswordState::Typing : PasswordState::Stored;
      edtPupilPass->setEchoMode(QLineEdit::Password);
      edtPupilPass->clear();
      showPasswordState();
      break;
    case EditMode::Rule: {
      cmbRuleFile->clear();
      const std::vector<std::string> labels = baseLabels(session_.caches.bases);
      for (int row = 0; row < static_cast<int>(labels.size()); ++row)
        cmbRuleFile->addItem(QString::fromStdString(labels[static_cast<std::size_t>(row)]),
                             QVariant::fromValue<qlonglong>(idAt(session_.caches.bases, row)));
      cmbRuleFile->setCurrentIndex(cmbRuleFile->findData(QVariant::fromValue<qlonglong>(fRule.id_base)));
      ruleFileSelected();
      cmbRuleBall->setCurrentIndex(cmbRuleBall->findText(QString::number(fRule.ball)));
      break;
    }
    case EditMode::MarkRule:
      edtMarkRuleBallFrom->setText(QString::number(fMarkRule.ball_from));
      edtMarkRuleBallTo->setText(QString::number(fMarkRule.ball_to));
      edtMarkRuleResult->setText(QString::fromStdString(fMarkRule.result));
      memMarkRuleInfo->setPlainText(QString::fromStdString(fMarkRule.info));
      break;
  }
}

void RecordEditor::ruleFileSelected() {
  cmbRuleQuestCount->clear();
  if (cmbRuleFile->currentIndex() >= 0) {
    const int row = indexOfId(session_.caches.bases, cmbRuleFile->currentData().toLongLong());
    const std::int64_t count = row < 0 ? 0 : intAt(session_.caches.bases, row, "quest_count", 0);
    for (std::int64_t i = 1; i <= count; ++i) cmbRuleQuestCount->addItem(QString::number(i));
  }
  if (fRule.quest_count > 0 && cmbRuleQuestCount->count() >= fRule.quest_count)
    cmbRuleQuestCount->setCurrentIndex(fRule.quest_count - 1);
  else
    cmbRuleQuestCount->setCurrentIndex(-1);
}

void RecordEditor::newPassword() {
  passState_ = PasswordState::Typing;
  showPasswordState();
  // Shown, not masked: the administrator passes it on to the pupil.
  edtPupilPass->setEchoMode(QLineEdit::Normal);
  edtPupilPass->setText(generatePupilPassword());
  lblPassState_->setText("Новый пароль сохранится вместе с записью. Передайте его учащемуся.");
  edtPupilPass->setFocus();
  edtPupilPass->selectAll();
}

void RecordEditor::removePassword() {
  passState_ = PasswordState::Removing;
  edtPupilPass->setEchoMode(QLineEdit::Password);
  edtPupilPass->clear();
  showPasswordState();
}

void RecordEditor::showPasswordState() {
  const bool typing = passState_ == PasswordState::Typing;
  edtPupilPass->setReadOnly(!typing);
  edtPupilPass->setEnabled(typing);
  QString state;
  if (typing)
    state = id_ == -1 ? "Введите пароль или оставьте поле пустым." : "Введите новый пароль.";
  else if (passState_ == PasswordState::Removing)
    state = "Пароль будет удалён при сохранении.";
  else
    state = storedPassword_ ? "Пароль задан и останется прежним." : "Пароль не задан.";
  edtPupilPass->setPlaceholderText(typing ? QString() : (storedPassword_ ? "********" : QString()));
  lblPassState_->setText(state);
  btnDelPass->setEnabled(storedPassword_ || typing);
}

std::string RecordEditor::changeJson() {
  switch (mode_) {
    case EditMode::Group:
      return fGroup.ToJson();
    case EditMode::Pupil:
      return fPupil.ToJson();
    case EditMode::Rule: {
      // The server keeps a rule's base by its row id alone.
      nlohmann::json object = fRule.AsJson();
      object.erase("id_file");
      return nlohmann::json::array({object}).dump();
    }
    case EditMode::MarkRule:
      return fMarkRule.ToJson();
  }
  return {};
}

bool RecordEditor::save() {
  switch (mode_) {
    case EditMode::Group:
      if (edtGroupName->text().trimmed().isEmpty()) {
        session_.prompts().warning(kClassNameMissing);
        edtGroupName->setFocus();
        return false;
      }
      fGroup.name = edtGroupName->text().trimmed().toStdString();
      break;
    case EditMode::Pupil:
      if (edtPupilFio->text().trimmed().isEmpty()) {
        session_.prompts().warning(kPupilNameMissing);
        edtPupilFio->setFocus();
        return false;
      }
      if (!duplicateAccepted(edtPupilFio->text())) return false;
      fPupil.fio = edtPupilFio->text().trimmed().toStdString();
      fPupil.passChanged = false;
      fPupil.pass.clear();
      if (passState_ == PasswordState::Removing) {
        fPupil.passChanged = true;
      } else if (passState_ == PasswordState::Typing) {
        if (edtPupilPass->text().isEmpty() && id_ != -1) {
          session_.prompts().warning("Введите новый пароль или нажмите «Удалить пароль».");
          return false;
        }
        fPupil.pass = edtPupilPass->text().toStdString();
        fPupil.passChanged = !fPupil.pass.empty();
      }
      break;
    case EditMode::Rule:
      if (cmbRuleFile->currentIndex() < 0 || cmbRuleQuestCount->currentIndex() < 0 ||
          cmbRuleBall->currentIndex() < 0) {
        session_.prompts().warning("Заполните все значения");
        return false;
      }
      fRule.id_base = static_cast<std::int32_t>(cmbRuleFile->currentData().toLongLong());
      fRule.quest_count = toInt(cmbRuleQuestCount->currentText());
      fRule.ball = toInt(cmbRuleBall->currentText());
      break;
    case EditMode::MarkRule:
      fMarkRule.ball_from = toInt(edtMarkRuleBallFrom->text());
      fMarkRule.ball_to = toInt(edtMarkRuleBallTo->text());
      fMarkRule.info = memMarkRuleInfo->toPlainText().trimmed().toStdString();
      fMarkRule.result = edtMarkRuleResult->text().toStdString();
      break;
  }
  sentJson_ = changeJson();
  const bool adding = id_ == -1;
  const protocol::ActionReply reply =
      session_.requestCommand(tableName(), adding ? "insert" : "update", sentJson_, adding ? -1 : id_);
  const std::string& status = reply.record.data;
  const bool stored = reply.ok() && (adding ? status.rfind("OK", 0) == 0 : status == "OK");
  if (!stored) {
    QString why = reply.ok() ? "сервер ответил: " + QString::fromStdString(status.empty() ? "ERROR" : status)
                             : QString::fromStdString(reply.error);
    session_.prompts().warning("Изменения не сохранены (" + why + ").");
    return false;
  }
  accept();
  return true;
}

bool RecordEditor::duplicateAccepted(const QString& typed) {
  const std::optional<QVector<ClassPupil>> pupils = classPupils(session_, fPupil.id_group);
  // Without the list there is nothing to compare: the save goes on as before.
  if (!pupils) return true;
  const QString key = pupilNameKey(typed);
  for (const ClassPupil& other : *pupils) {
    if (other.id == id_ || pupilNameKey(other.name) != key) continue;
    return session_.prompts().question(duplicatePupilQuestion(other.name.simplified(), classNameOf(session_, fPupil.id_group)));
  }
  return true;
}

bool RecordEditor::open(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
                        QWidget* parent, const Runner& run) {
  RecordEditor editor(session, mode, id, parentId, parent);
  if (!editor.prepare()) return false;
  if (run) return run(editor);
  return editor.exec() == QDialog::Accepted;
}

}  // namespace lumora::manager
