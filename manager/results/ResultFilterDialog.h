#pragma once
// The results filter: by date and time, test, class and pupil. Created once
// with the main window; its ticks, dates and choices stay between uses, and
// the choices are found again by row id after the lists are refilled.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "manager/results/ResultQueries.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QPushButton;
class QTimeEdit;

namespace lumora::manager {

class ServerSession;

inline const QString kFilterMissingChoice = "Имеются не указанные данные, укажите или снимите флажки";

class ResultFilterDialog : public QDialog {
  Q_OBJECT
 public:
  ResultFilterDialog(ServerSession& session, QWidget* parent = nullptr);

  // Refills the lists and shows the window; on "Принять" replaces filter
  // and returns true. Cancel leaves filter as it was.
  bool execute(std::string& filter);
  // How the prepared window is shown: exec() by default; tests put their own.
  std::function<int(ResultFilterDialog&)> runner;

  // What the ticked rows choose, read from the window now.
  ResultFilterChoice choice() const;
  // "Принять": closes with OK only when every ticked list has a choice.
  void apply();
  // The class chooser's step: the pupils of the chosen class, keeping the
  // chosen pupil when that same pupil is in the list again.
  void classChosen();

  QCheckBox* chkDate = nullptr;
  QCheckBox* chkSubject = nullptr;
  QCheckBox* chkGroup = nullptr;
  QCheckBox* chkUser = nullptr;
  QDateEdit* dtpFrom = nullptr;
  QDateEdit* dtpTo = nullptr;
  QTimeEdit* dtpTimeFrom = nullptr;
  QTimeEdit* dtpTimeTo = nullptr;
  QComboBox* cmbSubject = nullptr;
  QComboBox* cmbGroup = nullptr;
  QComboBox* cmbUser = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void prepare();

  ServerSession& session_;
  bool filling_ = false;  // lists being refilled: no ticking by use
};

// Fills a chooser with rows of a list, each item keeping its row id, and
// chooses the item of id again when it is there (none chosen otherwise).
void fillChooser(QComboBox& box, const nlohmann::ordered_json& rows, const QString& templ, std::int64_t id);
// The row id of the chosen item; -1 when none is chosen.
std::int64_t chosenId(const QComboBox& box);

}  // namespace lumora::manager
