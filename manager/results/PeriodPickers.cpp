/*
 * Builds the two date pickers and the two time pickers, owned by parent, with both dates on today
 * and the times covering the whole day.
 */
#include "manager/results/PeriodPickers.h"

#include <QDate>
#include <QDateEdit>
#include <QTime>
#include <QTimeEdit>

namespace lumora::manager {

PeriodPickers makePeriodPickers(const QDate& today, QWidget* parent) {
  PeriodPickers p;
  p.from = new QDateEdit(today, parent);
  p.to = new QDateEdit(today, parent);
  for (QDateEdit* d : {p.from, p.to}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("dd.MM.yyyy");
  }
  p.timeFrom = new QTimeEdit(QTime(0, 0, 0), parent);
  p.timeTo = new QTimeEdit(QTime(23, 59, 59), parent);
  for (QTimeEdit* t : {p.timeFrom, p.timeTo}) t->setDisplayFormat("HH:mm:ss");
  return p;
}

}  // namespace lumora::manager
