/*
 * Loads, adds and edits the pupils of the class the window shows, using that class id both as the
 * list's key and as a new pupil's parent.
 */
#include "manager/window/PupilsSection.h"

#include "manager/window/MainWindow.h"

namespace lumora::manager {

void PupilsSection::refresh() { window().sendCommand("users", "select", window().resFilter(), window().classShown()); }

void PupilsSection::add() {
  // An id of -1 makes a new pupil, and the list reloads only when the editor returns true.
  if (openEditor(EditMode::Pupil, -1, window().classShown())) window().refreshTable();
}

void PupilsSection::edit(std::int64_t id) {
  if (openEditor(EditMode::Pupil, id, window().classShown())) window().refreshTable();
}

}  // namespace lumora::manager
