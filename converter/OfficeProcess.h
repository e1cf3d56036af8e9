#pragma once
// Runs a helper program (LibreOffice) under a time-out. On time-out the
// program and every process it started are killed: a headless office that
// meets an error may wait for an invisible dialog forever.
#include <QString>
#include <QStringList>

namespace lumora::converter {

enum class RunOutcome { Finished, TimedOut, FailedToStart };

RunOutcome RunWithTimeout(const QString& program, const QStringList& arguments, int timeoutMs,
                          const QString& workingFolder = {});

}  // namespace lumora::converter
