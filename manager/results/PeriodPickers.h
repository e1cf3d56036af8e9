#pragma once
// The period pickers of the results filter and the summary: two dates and
// two times of day, from today 00:00:00 to today 23:59:59, so that results
// graded in the evening belong to their day.
class QDate;
class QDateEdit;
class QTimeEdit;
class QWidget;

namespace lumora::manager {

struct PeriodPickers {
  QDateEdit* from = nullptr;
  QDateEdit* to = nullptr;
  QTimeEdit* timeFrom = nullptr;
  QTimeEdit* timeTo = nullptr;
};

PeriodPickers makePeriodPickers(const QDate& today, QWidget* parent);

}  // namespace lumora::manager
