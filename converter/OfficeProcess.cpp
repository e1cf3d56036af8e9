/*
 * Runs a helper program with its output sent to the null device and polls it every 100 ms until it
 * finishes, is cancelled or runs out of time; on cancel or time-out the program's whole process
 * group is killed. RunWithTimeout counts one limit from the start, while RunWithStepTimeout
 * restarts its clock whenever progress() reports a new count. Both share Start, which on Unix puts
 * the child in a new session, and KillGroup, which relies on that group.
 */
#include "converter/OfficeProcess.h"

#include <QElapsedTimer>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace lumora::converter {

namespace {

void KillGroup(QProcess& process) {
#ifdef Q_OS_UNIX
  // A negative pid makes kill signal the whole group that setsid made in Start, so the office's
  // own children die too; process.kill then ends the direct child, with up to 5 s to reap it.
  const qint64 pid = process.processId();
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
  process.kill();
  process.waitForFinished(5000);
}

bool Start(QProcess& process, const QString& program, const QStringList& arguments, const QString& workingFolder) {
  process.setProgram(program);
  process.setArguments(arguments);
  if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
  // A process group of its own, so that the office's own children die with it.
  process.setChildProcessModifier([] { ::setsid(); });
#endif
  process.start();
  // False when the program has not started within 10 s, for example when it cannot be found.
  return process.waitForStarted(10000);
}

}  // namespace

RunOutcome RunWithTimeout(const QString& program, const QStringList& arguments, int timeoutMs,
                          const QString& workingFolder, const CancelCheck& cancelled) {
  QProcess process;
  if (!Start(process, program, arguments, workingFolder)) return RunOutcome::FailedToStart;
  QElapsedTimer running;
  running.start();
  while (running.elapsed() < timeoutMs) {
    if (process.waitForFinished(100)) return RunOutcome::Finished;
    // Cancellation is checked only after a 100 ms wait that did not see the program end, so a
    // finished run always wins over a late cancel.
    if (cancelled && cancelled()) {
      KillGroup(process);
      return RunOutcome::Cancelled;
    }
  }
  // One last non-blocking check, so a program that ended right at the limit counts as finished
  // rather than timed out.
  if (process.waitForFinished(0)) return RunOutcome::Finished;
  KillGroup(process);
  return RunOutcome::TimedOut;
}

RunOutcome RunWithStepTimeout(const QString& program, const QStringList& arguments, int firstStepTimeoutMs,
                              int stepTimeoutMs, const std::function<int()>& progress, const CancelCheck& cancelled) {
  QProcess process;
  if (!Start(process, program, arguments, {})) return RunOutcome::FailedToStart;
  QElapsedTimer sinceStep;
  sinceStep.start();
  // The count before any polling; any change from it restarts the step clock.
  int done = progress();
  for (;;) {
    if (process.waitForFinished(100)) return RunOutcome::Finished;
    if (cancelled && cancelled()) {
      KillGroup(process);
      return RunOutcome::Cancelled;
    }
    const int now = progress();
    if (now != done) {
      done = now;
      sinceStep.restart();
    }
    // Example: with 90000 and 60000, the first step may take 90 s; once progress() reports 1,
    // every later gap may take up to 60 s. There is no overall limit: the loop ends only on
    // finish, cancel or a stalled step.
    if (sinceStep.elapsed() > (done == 0 ? firstStepTimeoutMs : stepTimeoutMs)) break;
  }
  KillGroup(process);
  return RunOutcome::TimedOut;
}

}  // namespace lumora::converter
