#include "converter/OfficeProcess.h"

#include <QProcess>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace lumora::converter {

RunOutcome RunWithTimeout(const QString& program, const QStringList& arguments, int timeoutMs,
                          const QString& workingFolder) {
  QProcess process;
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
  if (!process.waitForStarted(10000)) return RunOutcome::FailedToStart;
  if (process.waitForFinished(timeoutMs)) return RunOutcome::Finished;
#ifdef Q_OS_UNIX
  const qint64 pid = process.processId();
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
  process.kill();
  process.waitForFinished(5000);
  return RunOutcome::TimedOut;
}

}  // namespace lumora::converter
