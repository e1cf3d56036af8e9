#pragma once
// The "Вход" box that asks for a base's password.
#include <QDialog>

class QLineEdit;

namespace lumora::converter {

class PasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PasswordDialog(QWidget* parent = nullptr);
  // On "OK" copies the field into password and returns true; otherwise
  // false and password unchanged.
  bool Execute(QString& password);

 private:
  QLineEdit* edBasePass_;
};

}  // namespace lumora::converter
