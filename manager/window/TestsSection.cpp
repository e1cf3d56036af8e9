/*
 * Sends adding and editing of tests to the window's test editor, and shows whichever on/off button
 * applies to the selected row.
 */
#include "manager/window/TestsSection.h"

#include <QAction>

#include "manager/connection/ReplyTableModel.h"
#include "manager/window/MainWindow.h"

namespace lumora::manager {

void TestsSection::add() { window().openTestEditor(-1); }

void TestsSection::edit(std::int64_t id) { window().openTestEditor(id); }

void TestsSection::rowChanged(int row, bool rowOk) {
  // One of "Отключить" and "Включить", whichever changes the row.
  const std::string enable = rowOk ? model().value(row, "enable") : std::string();
  window().toolAction("tlbOff")->setVisible(enable == "1");
  window().toolAction("tlbOn")->setVisible(enable == "0");
}

}  // namespace lumora::manager
