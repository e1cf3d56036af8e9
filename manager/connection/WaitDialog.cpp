#include "manager/connection/WaitDialog.h"

#include <QApplication>

namespace lumora::manager {

WaitDialog::WaitDialog(QWidget* parent) : QProgressDialog(parent) {
  setWindowTitle("Загрузка");
  setLabelText("Ожидайте, идет загрузка");
  setCancelButton(nullptr);
  setWindowModality(Qt::WindowModal);
  setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowCloseButtonHint &
                 ~Qt::WindowContextHelpButtonHint);
  setAutoClose(false);
  setAutoReset(false);
  setMinimumDuration(0);
  setRange(0, 5);
  tmrTick_.setInterval(500);
  connect(&tmrTick_, &QTimer::timeout, this, &WaitDialog::tick);
  QProgressDialog::reset();
  hide();
}

void WaitDialog::showSlide(int max) {
  if (max > 0) {
    tmrTick_.stop();
    setRange(0, max);
  } else {
    setRange(0, 10);
    tmrTick_.start();
  }
  setValue(0);
  show();
}

void WaitDialog::setPos(int pos) {
  if (pos <= maximum()) setValue(pos);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WaitDialog::finish() {
  tmrTick_.stop();
  hide();
}

void WaitDialog::tick() { setValue(value() >= maximum() ? 0 : value() + 1); }

}  // namespace lumora::manager
