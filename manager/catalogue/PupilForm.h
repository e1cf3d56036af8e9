#pragma once
// The record form of a pupil: the name, which may not be empty and is asked
// about when the class already has it, and the password, kept as stored,
// replaced (typed or made by "Новый пароль") or removed.
#include "manager/catalogue/PupilNames.h"
#include "manager/catalogue/RecordForm.h"
#include "records/CatalogueRecords.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumora::manager {

class PupilForm : public RecordForm {
  Q_OBJECT
 public:
  // classId: the pupil's class.
  PupilForm(ServerSession& session, std::int64_t id, std::int64_t classId, QWidget* parent);

  Texts texts() const override;
  bool read(const std::string& data) override;
  void fill() override;
  bool take() override;
  std::string changeJson() const override { return fPupil.ToJson(); }

  // The pupil's password: as stored (untouched), typed anew, or removed.
  enum class PasswordState { Stored, Typing, Removing };
  PasswordState passwordState() const { return passState_; }
  // "Новый пароль": a fresh generated password, shown in the box (which
  // still takes one typed instead) and saved with the record.
  void newPassword();
  void removePassword();

  QLineEdit* edtPupilFio = nullptr;
  QLineEdit* edtPupilPass = nullptr;
  QPushButton* btnNewPass = nullptr;
  QPushButton* btnDelPass = nullptr;

 private:
  // When another pupil of the class bears the name, asks whether to save
  // one more; true to go on.
  bool duplicateAccepted(const QString& typed);
  void showPasswordState();

  TPupil fPupil;
  bool storedPassword_ = false;
  PasswordState passState_ = PasswordState::Stored;
  QLabel* lblPassState_ = nullptr;
};

}  // namespace lumora::manager
