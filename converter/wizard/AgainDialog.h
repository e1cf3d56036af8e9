#pragma once
// The wizard's "Да"/"Нет" question box, centred on the main window.
#include <QDialog>

class QLabel;

namespace lumora::converter {

class AgainDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AgainDialog(QWidget* parent = nullptr);
  // Shows text as the message; true when "Да" was pressed.
  bool Execute(const QString& text);

 private:
  QLabel* message_;
};

}  // namespace lumora::converter
