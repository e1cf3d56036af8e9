#include "manager/window/ResultsSection.h"

#include "manager/connection/ReplyTableModel.h"
#include "manager/window/MainWindow.h"

namespace lumora::manager {

std::string ResultsSection::selectData() const { return window().resFilter(); }

void ResultsSection::refresh() { window().sendCommand("results", "select", window().resFilter(), -1); }

void ResultsSection::open(int row) { window().openReport(row); }

bool ResultsSection::showsRecentNotice() const {
  // The server sends the last 50 when no filter is set; a full page says
  // there may be more.
  return window().resFilter().find("WHERE") == std::string::npos && model().dataRows() >= 50;
}

}  // namespace lumora::manager
