#include "manager/connection/WaitDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QShortcut>

namespace lumora::manager {

QThreadPool& requestThreads() {
  // Never destroyed: a request abandoned on a hung server must not hold up
  // the program's end until its time-out.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(32);
    return p;
  }();
  return *pool;
}

WaitDialog::WaitDialog(QWidget* parent) : QProgressDialog(parent) {
  setWindowTitle("Загрузка");
  setLabelText("Ожидайте, идет загрузка");
  setCancelButton(nullptr);
  setWindowModality(Qt::ApplicationModal);
  setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowCloseButtonHint &
                 ~Qt::WindowContextHelpButtonHint);
  setAutoClose(false);
  setAutoReset(false);
  setMinimumDuration(0);
  setMinimumWidth(420);
  tmrTick_.setInterval(1000);
  connect(&tmrTick_, &QTimer::timeout, this, &WaitDialog::showElapsed);
  QProgressDialog::reset();
  hide();
}

void WaitDialog::showSlide(int max) {
  setCancelButton(nullptr);
  cancellable_ = false;
  what_.clear();
  tmrTick_.stop();
  setLabelText("Ожидайте, идет загрузка");
  // A bar that moves only when there is something to count; else Qt's busy bar.
  setRange(0, max > 0 ? max : 0);
  setValue(0);
  show();
}

void WaitDialog::setPos(int pos) {
  if (pos <= maximum()) setValue(pos);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WaitDialog::finish() {
  tmrTick_.stop();
  cancellable_ = false;
  hide();
}

void WaitDialog::showWaiting(const QString& what) {
  QProgressDialog::reset();  // a cancel of an earlier wait is no cancel now
  what_ = what;
  auto* cancel = new QPushButton(kWaitCancel, this);
  cancel->setObjectName("btnCancel");
  setCancelButton(cancel);
  // Each cancel button brings Qt's own Escape shortcut, and the one of an
  // earlier wait is left behind: two of them make Escape ambiguous, and then
  // it does nothing. Escape reaches reject() instead, the one way it ends a wait.
  for (QShortcut* shortcut : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) shortcut->setEnabled(false);
  cancellable_ = true;
  setRange(0, 0);
  setValue(0);
  elapsed_.start();
  showElapsed();
  tmrTick_.start();
  show();
}

void WaitDialog::reject() {
  if (cancellable_) emit canceled();
}

void WaitDialog::closeEvent(QCloseEvent* event) {
  // The window never closes itself away from its wait: finish() hides it.
  event->ignore();
  reject();
}

void WaitDialog::showElapsed() {
  const qint64 seconds = elapsed_.isValid() ? elapsed_.elapsed() / 1000 : 0;
  QString text = what_;
  if (seconds > 0) text += QString("\nПрошло %1 с.").arg(seconds);
  setLabelText(text);
}

}  // namespace lumora::manager
