#pragma once
// The wait window: a progress dialog owned by the main window. Requests run
// on worker threads while the window keeps repainting. For the first moment
// of a request user input waits, so no second request starts; then the wait
// window shows what it waits for, how long it has waited and "Отмена",
// and takes the input alone (it is modal to the whole program) until the
// reply comes or the administrator cancels.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

namespace lumora::manager {

inline const QString kWaitCancel = "Отмена";

class WaitDialog : public QProgressDialog {
  Q_OBJECT
 public:
  explicit WaitDialog(QWidget* parent);

  // max > 0: a bar the caller advances with setPos; otherwise a busy bar.
  // Then the window shows, without "Отмена".
  void showSlide(int max);
  void setPos(int pos);
  void finish();

  // A request that may be abandoned: what it waits for, the seconds gone,
  // a busy bar and "Отмена".
  void showWaiting(const QString& what);
  QString waitingFor() const { return what_; }

  // Escape and closing the window cancel a wait that can be cancelled, as
  // "Отмена" does, and leave any other be.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showElapsed();
  QTimer tmrTick_;
  QElapsedTimer elapsed_;
  QString what_;
  bool cancellable_ = false;
};

// The threads that carry requests. A request left behind by "Отмена" keeps
// its thread until its own time-out, so the pool is larger than the number
// of cores and the program does not wait for those threads when it ends.
QThreadPool& requestThreads();

// How long a request runs before the wait window shows.
inline constexpr int kWaitShowAfterMs = 400;

// Runs job on a worker thread and waits for it without blocking repaints.
// The wait window (what says what is awaited) shows when the job takes
// longer than a moment; "Отмена" there ends the wait at once and gives no
// value, while the job runs on to its own end unheard. wait may be null:
// then there is no window and no way to cancel.
template <class Job>
auto runCancellable(WaitDialog* wait, const QString& what, Job job) -> std::optional<decltype(job())> {
  using Result = decltype(job());
  QFutureWatcher<Result> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(QtConcurrent::run(&requestThreads(), std::move(job)));
  if (!watcher.isFinished()) {
    QTimer showLater;
    showLater.setSingleShot(true);
    if (wait) QObject::connect(&showLater, &QTimer::timeout, &loop, &QEventLoop::quit);
    showLater.start(kWaitShowAfterMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!watcher.isFinished() && wait) {
      bool cancelled = false;
      const QMetaObject::Connection cancel = QObject::connect(wait, &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        loop.quit();
      });
      wait->showWaiting(what);
      if (!watcher.isFinished()) loop.exec();
      QObject::disconnect(cancel);
      wait->finish();
      if (cancelled && !watcher.isFinished()) return std::nullopt;
      watcher.waitForFinished();
    }
  }
  return watcher.result();
}

// As runCancellable, for work that must end: no "Отмена".
template <class Job>
auto runWaiting(WaitDialog* wait, Job job) -> decltype(job()) {
  using Result = decltype(job());
  QFutureWatcher<Result> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  QTimer showLater;
  showLater.setSingleShot(true);
  if (wait) QObject::connect(&showLater, &QTimer::timeout, wait, [wait] { wait->showSlide(0); });
  watcher.setFuture(QtConcurrent::run(&requestThreads(), std::move(job)));
  if (!watcher.isFinished()) {
    showLater.start(kWaitShowAfterMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  showLater.stop();
  if (wait && wait->isVisible()) wait->finish();
  return watcher.result();
}

}  // namespace lumora::manager
