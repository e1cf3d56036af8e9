#pragma once
// The classes: a record editor per class, and the way into a class's pupils.
#include "manager/window/Section.h"

namespace lumora::manager {

class ServerSession;

// The question before a class is deleted: its pupils go with it, its
// results stay. Counts what it can on the server.
QString classDeleteQuestion(ServerSession& session, std::int64_t classId, const QString& className);

class GroupsSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "groups"; }
  QStringList tools() const override { return {"tlbAdd", "tlbEdit", "tlbDelete", "tlbUsers"}; }
  QString emptyHint() const override { return "Классов нет. Добавьте класс кнопкой «Добавить»."; }
  void add() override;
  void edit(std::int64_t id) override;
  // Names the pupils that go with the class and the results that stay.
  QString deleteQuestion(int row) override;
};

}  // namespace lumora::manager
