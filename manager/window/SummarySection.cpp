/*
 * Refreshing repeats the summary dialog's request rather than a plain select.
 */
#include "manager/window/SummarySection.h"

#include "manager/window/MainWindow.h"

namespace lumora::manager {

void SummarySection::refresh() { window().refreshSummary(); }

}  // namespace lumora::manager
