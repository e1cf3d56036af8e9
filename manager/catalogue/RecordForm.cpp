/*
 * Helpers shared by every record form: a word-wrapping label, and lenient integer parsing.
 */
#include "manager/catalogue/RecordForm.h"

#include <QLabel>

namespace lumora::manager {

QLabel* RecordForm::label(const char* text, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setWordWrap(true);
  return l;
}

int RecordForm::toInt(const QString& text) {
  bool ok = false;
  // " 12 " gives 12; "x" gives 0.
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : 0;
}

}  // namespace lumora::manager
