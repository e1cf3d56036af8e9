#pragma once
// The wait window: a progress dialog owned by the main window. Requests run
// on a worker thread while the window keeps repainting; user input waits
// until the request is done, so no second request starts meanwhile.
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace lumora::manager {

class WaitDialog : public QProgressDialog {
  Q_OBJECT
 public:
  explicit WaitDialog(QWidget* parent);

  // max > 0: a bar the caller advances with setPos; otherwise an endless
  // moving bar. Then the window shows.
  void showSlide(int max);
  void setPos(int pos);
  void finish();

 private:
  void tick();
  QTimer tmrTick_;
};

// Runs job on a worker thread and waits for it without blocking repaints.
// The wait window shows when the job takes longer than a moment. wait may be
// null (no window to show).
template <class Job>
auto runWaiting(WaitDialog* wait, Job job) -> decltype(job()) {
  using Result = decltype(job());
  QFutureWatcher<Result> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  QTimer showLater;
  showLater.setSingleShot(true);
  if (wait) QObject::connect(&showLater, &QTimer::timeout, wait, [wait] { wait->showSlide(0); });
  watcher.setFuture(QtConcurrent::run(std::move(job)));
  if (!watcher.isFinished()) {
    showLater.start(400);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  showLater.stop();
  if (wait && wait->isVisible()) wait->finish();
  return watcher.result();
}

}  // namespace lumora::manager
