#pragma once
// Runs a helper program (LibreOffice) under a time-out. On time-out the
// program and every process it started are killed: a headless office that
// meets an error may wait for an invisible dialog forever.
#include <QString>
#include <QStringList>

#include <functional>

namespace lumora::converter {

enum class RunOutcome { Finished, TimedOut, FailedToStart, Cancelled };

// cancelled, when given, is asked every 100 ms; once it says yes the
// program and its children are killed.
using CancelCheck = std::function<bool()>;

RunOutcome RunWithTimeout(const QString& program, const QStringList& arguments, int timeoutMs,
                          const QString& workingFolder = {}, const CancelCheck& cancelled = {});

// For a batch: the time-out runs from the start until the first step is
// done, then anew after every step; progress() tells how many steps are done.
RunOutcome RunWithStepTimeout(const QString& program, const QStringList& arguments, int firstStepTimeoutMs,
                              int stepTimeoutMs, const std::function<int()>& progress,
                              const CancelCheck& cancelled = {});

}  // namespace lumora::converter
