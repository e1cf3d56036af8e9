#include "manager/window/GroupsSection.h"

#include "manager/window/MainWindow.h"

namespace lumora::manager {

void GroupsSection::add() {
  if (openEditor(EditMode::Group, -1, -1)) window().refreshTable();
}

void GroupsSection::edit(std::int64_t id) {
  if (openEditor(EditMode::Group, id, -1)) window().refreshTable();
}

}  // namespace lumora::manager
