#pragma once
// What every record form of the record dialog does: one small catalogue
// record (a class, a pupil, a rule of a test, a mark rule of a test) read
// from the server's reply, shown in the form's fields, checked and taken
// back from them, and written as the record's change object.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;

namespace lumora::manager {

class ServerSession;

class RecordForm : public QWidget {
  Q_OBJECT
 public:
  // What the dialog says about a record of the form's kind.
  struct Texts {
    const char* table;      // the server's table of the records
    const char* adding;     // window title for a new record
    const char* editing;    // window title for an existing one
    const char* loadError;  // when the record does not load
  };

  // id -1 for a new record.
  RecordForm(ServerSession& session, std::int64_t id, QWidget* parent) : QWidget(parent), session_(session), id_(id) {}

  virtual Texts texts() const = 0;
  // Before an existing record is read (lists the form offers, fresh).
  virtual void beforeLoad() {}
  // Takes the server's record; false when it cannot be read.
  virtual bool read(const std::string& data) = 0;
  // Shows the record in the fields.
  virtual void fill() = 0;
  // Checks the fields and takes their values; false after saying what is
  // wrong, and the dialog stays open.
  virtual bool take() = 0;
  // The change object sent to the server.
  virtual std::string changeJson() const = 0;

 protected:
  static QLabel* label(const char* text, QWidget* parent);
  // The number in text; 0 when there is none.
  static int toInt(const QString& text);

  ServerSession& session_;
  std::int64_t id_;
};

}  // namespace lumora::manager
