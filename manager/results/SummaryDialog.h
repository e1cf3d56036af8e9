#pragma once
// The summary of one class over a period: the tests that have results in
// it, ticked to become the columns of the "svodn" table of the main grid.
// Created once; class, dates and ticks stay between uses.
#include <QDialog>
#include <QDateTime>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manager/results/ResultQueries.h"
#include "protocol/AdminClient.h"

class QComboBox;
class QDateEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;

namespace lumora::manager {

class ServerSession;

inline const QString kSummaryNoClass = "Выберите группу из списка";
inline const QString kSummaryNoSubject = "Необходимо указать хотя бы один предмет из списка";

class SummaryDialog : public QDialog {
  Q_OBJECT
 public:
  // A formed summary goes to show (its reply and legend); the dialog knows
  // nothing of the window that shows it.
  using Show = std::function<void(const protocol::ActionReply&, const QString& legend)>;
  SummaryDialog(ServerSession& session, Show show, QWidget* parent);

  // Refills the class list (keeping the chosen class) and shows the window.
  bool execute();
  std::function<int(SummaryDialog&)> runner;

  std::int64_t groupId() const;
  QDateTime from() const;
  QDateTime to() const;
  // The ticked tests' ids and names, in list order.
  std::vector<std::int64_t> tickedIds() const;
  QStringList tickedNames() const;
  // The attempt of each pupil the summary counts (best unless chosen).
  SummaryAttempt attempt() const;

  // "Получить предметы".
  void getSubjects();
  // Asks the server which tests have results for the class in the period
  // shown now; ticks every test that was ticked before (by id) and every
  // test new to the list.
  void loadSubjects(std::int64_t groupId);
  // "Сформировать": the summary into the main grid; closes with OK.
  void formReport();
  // The summary request for the class, dates and ticks shown now, as
  // "Обновить" repeats it; false when no test is ticked or no reply came.
  bool requestSummary(protocol::ActionReply& reply);

  QComboBox* cmbGroup = nullptr;
  QDateEdit* dtpFrom = nullptr;
  QDateEdit* dtpTo = nullptr;
  QTimeEdit* dtpTimeFrom = nullptr;
  QTimeEdit* dtpTimeTo = nullptr;
  QPushButton* btnGetSub = nullptr;
  QListWidget* chbSubjects = nullptr;
  QComboBox* cmbAttempt = nullptr;
  QPushButton* btnReport = nullptr;

 private:
  ServerSession& session_;
  Show show_;
  nlohmann::ordered_json subjectRows_ = nlohmann::ordered_json::array();
  // The class and period the test list was fetched for.
  std::int64_t fetchedGroup_ = -1;
  QDateTime fetchedFrom_, fetchedTo_;
};

}  // namespace lumora::manager
