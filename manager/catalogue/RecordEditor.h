#pragma once
// The record dialog: one of four small catalogue records (a class, a pupil,
// a rule of a test, a mark rule of a test) loaded from the server, edited
// and sent back as the record's change object.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "manager/catalogue/PupilNames.h"
#include "records/CatalogueRecords.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace lumora::manager {

class ServerSession;

enum class EditMode { Group, Pupil, Rule, MarkRule };

inline const QString kClassNameMissing = "Введите наименование класса.";

class RecordEditor : public QDialog {
  Q_OBJECT
 public:
  // id -1 adds a record; parentId is the class of a pupil or the test of a
  // rule or mark rule.
  RecordEditor(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
               QWidget* parent = nullptr);

  // Loads an existing record into the panel. False after the mode's error
  // box: the dialog must not open, or saving would blank the record.
  bool prepare();
  // Takes the values, sends them and closes with OK when the server stored
  // them; false leaves the dialog open.
  bool save();

  // How a prepared dialog is shown: exec() by default; tests put their own.
  using Runner = std::function<bool(RecordEditor&)>;
  static bool open(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
                   QWidget* parent, const Runner& run = {});

  EditMode mode() const { return mode_; }
  const std::string& sentJson() const { return sentJson_; }

  // The pupil's password: as stored (untouched), typed anew, or removed.
  enum class PasswordState { Stored, Typing, Removing };
  PasswordState passwordState() const { return passState_; }
  // "Новый пароль": a fresh generated password, shown in the box (which
  // still takes one typed instead) and saved with the record.
  void newPassword();
  void removePassword();

  QLineEdit* edtGroupName = nullptr;
  QLineEdit* edtPupilFio = nullptr;
  QLineEdit* edtPupilPass = nullptr;
  QPushButton* btnNewPass = nullptr;
  QPushButton* btnDelPass = nullptr;
  QComboBox* cmbRuleFile = nullptr;
  QComboBox* cmbRuleQuestCount = nullptr;
  QComboBox* cmbRuleBall = nullptr;
  QLineEdit* edtMarkRuleBallFrom = nullptr;
  QLineEdit* edtMarkRuleBallTo = nullptr;
  QPlainTextEdit* memMarkRuleInfo = nullptr;
  QLineEdit* edtMarkRuleResult = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  QWidget* buildGroupPanel();
  QWidget* buildPupilPanel();
  // When another pupil of the class bears the name, asks whether to save
  // one more; true to go on.
  bool duplicateAccepted(const QString& typed);
  QWidget* buildRulePanel();
  QWidget* buildMarkRulePanel();
  void fillPanel();
  void ruleFileSelected();
  void showPasswordState();
  std::string tableName() const;
  std::string changeJson();

  ServerSession& session_;
  EditMode mode_;
  std::int64_t id_;
  TGroup fGroup;
  TPupil fPupil;
  TRule fRule;
  TMarkRule fMarkRule;
  bool storedPassword_ = false;
  PasswordState passState_ = PasswordState::Stored;
  QLabel* lblPassState_ = nullptr;
  std::string sentJson_;
};

}  // namespace lumora::manager
