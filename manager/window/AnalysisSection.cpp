/*
 * Item analysis rows, selected with the main window's current results filter.
 */
#include "manager/window/AnalysisSection.h"

#include "manager/window/MainWindow.h"

namespace lumora::manager {

std::string AnalysisSection::selectData() const { return window().resFilter(); }

}  // namespace lumora::manager
