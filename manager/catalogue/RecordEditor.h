#pragma once
// The record dialog: the frame (title, "Сохранить", "Отмена", loading and
// sending) around the form of one kind of small catalogue record (a class,
// a pupil, a rule of a test, a mark rule of a test), which reads, shows,
// checks and writes the record (RecordForm and its kinds).
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "manager/catalogue/GroupForm.h"
#include "manager/catalogue/MarkRuleForm.h"
#include "manager/catalogue/PupilForm.h"
#include "manager/catalogue/RuleForm.h"

class QPushButton;

namespace lumora::manager {

class ServerSession;

enum class EditMode { Group, Pupil, Rule, MarkRule };

class RecordEditor : public QDialog {
  Q_OBJECT
 public:
  // id -1 adds a record; parentId is the class of a pupil or the test of a
  // rule or mark rule.
  RecordEditor(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
               QWidget* parent = nullptr);

  // Loads an existing record into the form. False after the kind's error
  // box: the dialog must not open, or saving would blank the record.
  bool prepare();
  // Takes the values, sends them and closes with OK when the server stored
  // them; false leaves the dialog open.
  bool save();

  // How a prepared dialog is shown: exec() by default; tests put their own.
  using Runner = std::function<bool(RecordEditor&)>;
  static bool open(ServerSession& session, EditMode mode, std::int64_t id, std::int64_t parentId,
                   QWidget* parent, const Runner& run = {});

  EditMode mode() const { return mode_; }
  const std::string& sentJson() const { return sentJson_; }

  // The form of the dialog's kind of record; Form must be that kind.
  template <class Form>
  Form& form() const {
    return dynamic_cast<Form&>(*form_);
  }

  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  ServerSession& session_;
  EditMode mode_;
  std::int64_t id_;
  RecordForm* form_ = nullptr;
  std::string sentJson_;
};

}  // namespace lumora::manager
