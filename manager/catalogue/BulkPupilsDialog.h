#pragma once
// Adds many pupils to a class at once from a pasted list of names. Each name
// becomes a row of a table (name | password | state), so a second press
// retries only the rows that failed and never mistakes an outcome for a name.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace lumora::manager {

class ServerSession;

inline const QString kBulkNamesMissing = "Введите имена учащихся, каждое на отдельной строке.";

class BulkPupilsDialog : public QDialog {
  Q_OBJECT
 public:
  BulkPupilsDialog(ServerSession& session, QWidget* parent = nullptr);

  // Prepares the dialog for the class grpId (emptied) and shows it modally.
  void execute(std::int64_t grpId);
  // Prepares the dialog without showing it (execute and tests).
  void reset(std::int64_t grpId);

  // Moves the memo's names into the table and sends every row not yet
  // added. Returns how many were added by this press. Names already in the
  // class or repeated in the list (as the single pupil's editor compares
  // them) are listed first with a question; "Нет" adds nobody and leaves
  // the list in the memo.
  int addPupils();
  // Writes the password slips of the added pupils as PDF.
  bool printSlips(const QString& fileName);
  // The address printed on the slips: the one the server offers pupils;
  // with several, the administrator chooses (addressChooser in tests).
  // Empty when none is chosen.
  QString pupilAddress();
  std::function<QString(const QStringList&)> addressChooser;
  // Asks before closing while passwords of added pupils are not printed.
  bool mayClose();

  enum Column { ColName, ColPassword, ColState };
  QPlainTextEdit* memList = nullptr;
  QTableWidget* tblPupils = nullptr;
  QCheckBox* chkPassword = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnPrint = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void reject() override;

 private:
  bool sendRow(int row);
  bool duplicatesAccepted(const QStringList& names);
  QString className() const;

  ServerSession& session_;
  std::int64_t grpId_ = -1;
  bool unprinted_ = false;
};

}  // namespace lumora::manager
