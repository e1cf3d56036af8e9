/*
 * Adds many pupils to one class at once from a pasted list of names, optionally with generated
 * passwords, and prints those passwords to a PDF of slips. execute() or reset() binds the dialog
 * to a class and clears it. Each press of Add moves the typed names into the table as waiting rows
 * and asks about duplicates before anything is sent. It then sends every row not yet added, so
 * rows that failed are tried again on the next press. The state column is the shared record: rows
 * marked kAdded are never resent, and only they can get slips. unprinted_ is set while added
 * passwords are still unprinted, and reject() asks before closing while it is set.
 */
#include "manager/catalogue/BulkPupilsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "manager/connection/Prompts.h"
#include "manager/catalogue/PupilNames.h"
#include "manager/catalogue/PupilSlips.h"
#include "manager/connection/RowLists.h"
#include "manager/connection/ServerSession.h"
#include "records/CatalogueRecords.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// The state cells are compared with these texts, so they decide which rows are sent, checked for
// duplicates and printed.
const QString kAdded = "добавлен";
const QString kWaiting = "ожидает";

}  // namespace

BulkPupilsDialog::BulkPupilsDialog(ServerSession& session, QWidget* parent) : QDialog(parent), session_(session) {
  setWindowTitle("Добавить пользователей");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(560, 480);
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      "Поместите имена учащихся которых Вы желаете добавить так, чтобы каждое имя было на отдельной строке.", this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  memList = new QPlainTextEdit(this);
  memList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(memList, 1);
  tblPupils = new QTableWidget(0, 3, this);
  tblPupils->setHorizontalHeaderLabels({"Имя", "Пароль", "Состояние"});
  tblPupils->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
  tblPupils->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblPupils->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(tblPupils, 2);
  auto* bottom = new QHBoxLayout;
  chkPassword = new QCheckBox("Создать пароли", this);
  btnAdd = new QPushButton("Добавить", this);
  btnPrint = new QPushButton("Печать паролей", this);
  btnClose = new QPushButton("Закрыть", this);
  bottom->addWidget(chkPassword);
  bottom->addStretch();
  bottom->addWidget(btnAdd);
  bottom->addWidget(btnPrint);
  bottom->addWidget(btnClose);
  layout->addLayout(bottom);
  connect(btnAdd, &QPushButton::clicked, this, [this] { addPupils(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnPrint, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getSaveFileName(this, "Печать паролей", "Пароли учащихся.pdf",
                                                      "Документ PDF (*.pdf)");
    if (!file.isEmpty()) printSlips(file);
  });
  btnPrint->setEnabled(false);
}

void BulkPupilsDialog::reset(std::int64_t grpId) {
  grpId_ = grpId;
  memList->clear();
  tblPupils->setRowCount(0);
  unprinted_ = false;
  btnPrint->setEnabled(false);
}

void BulkPupilsDialog::execute(std::int64_t grpId) {
  reset(grpId);
  exec();
}

int BulkPupilsDialog::addPupils() {
  QString text = memList->toPlainText();
  // Tabs become spaces, so names pasted with tabs keep their words apart.
  text.replace('\t', ' ');
  QStringList names;
  for (const QString& line : text.split('\n')) {
    // Blank lines only separate names.
    const QString name = line.trimmed();
    if (!name.isEmpty()) names << name;
  }
  bool pending = false;
  // Rows from an earlier press that were not added, after an error for example, count as pending,
  // so Add with an empty list still retries them.
  for (int row = 0; row < tblPupils->rowCount(); ++row) pending |= tblPupils->item(row, ColState)->text() != kAdded;
  if (names.isEmpty() && !pending) {
    session_.prompts().warning(kBulkNamesMissing);
    memList->setFocus();
    return 0;
  }
  // Asked before anything is sent, so that "Нет" leaves nothing half added.
  if (!names.isEmpty() && !duplicatesAccepted(names)) {
    memList->setFocus();
    return 0;
  }
  for (const QString& name : names) {
    const int row = tblPupils->rowCount();
    tblPupils->insertRow(row);
    tblPupils->setItem(row, ColName, new QTableWidgetItem(name));
    // A password is generated per row only while the box is ticked; otherwise the cell stays
    // empty.
    tblPupils->setItem(row, ColPassword, new QTableWidgetItem(chkPassword->isChecked() ? generatePupilPassword() : ""));
    tblPupils->setItem(row, ColState, new QTableWidgetItem(kWaiting));
  }
  // The list is cleared once its names are in the table, so a second press does not queue them
  // twice.
  memList->clear();
  int added = 0;
  for (int row = 0; row < tblPupils->rowCount(); ++row) {
    if (tblPupils->item(row, ColState)->text() == kAdded) continue;
    if (sendRow(row)) ++added;
    // Events other than user input are handled after each row, so the state column repaints during
    // the loop while clicks wait until it ends.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // Counts only rows added by this press, retried ones included.
  return added;
}

bool BulkPupilsDialog::duplicatesAccepted(const QStringList& names) {
  // The class as the server has it (without its list, the names are still
  // compared among themselves), and the rows of the table still to be sent.
  QSet<QString> taken;
  // When the class list does not come, only the waiting rows and the new names themselves are
  // compared.
  if (const auto pupils = classPupils(session_, grpId_))
    for (const ClassPupil& pupil : *pupils) taken.insert(pupilNameKey(pupil.name));
  for (int row = 0; row < tblPupils->rowCount(); ++row)
    if (tblPupils->item(row, ColState)->text() != kAdded)
      taken.insert(pupilNameKey(tblPupils->item(row, ColName)->text()));
  // Each name once, spelt as it first appears in the list.
  QStringList duplicates;
  QSet<QString> listed;
  QHash<QString, QString> firstSpelling;
  for (const QString& name : names) {
    // Names are compared by their pupilNameKey, so two lines with the same key count as the same
    // name.
    const QString key = pupilNameKey(name);
    // A name is a duplicate when its key is already held by the class, a waiting row or an earlier
    // line; listed keeps each key to one entry. For "A", "A", "A" with A new, the second line adds
    // A once and the third adds nothing.
    if (taken.contains(key) && !listed.contains(key)) {
      duplicates << firstSpelling.value(key, name.simplified());
      listed.insert(key);
    }
    taken.insert(key);
    if (!firstSpelling.contains(key)) firstSpelling.insert(key, name.simplified());
  }
  if (duplicates.isEmpty()) return true;
  // The question names the class, so when the cached groups list does not yield its name the list
  // is refreshed once before asking.
  if (className().isEmpty()) session_.refreshList("groups");
  return session_.prompts().question(duplicateBulkQuestion(duplicates, className()));
}

bool BulkPupilsDialog::sendRow(int row) {
  TPupil pupil;
  pupil.id = -1;
  pupil.fio = tblPupils->item(row, ColName)->text().toStdString();
  pupil.id_group = static_cast<std::int32_t>(grpId_);
  pupil.pass = tblPupils->item(row, ColPassword)->text().toStdString();
  // Only a generated password is marked as changed, so an empty cell is not sent as a new
  // password.
  pupil.passChanged = !pupil.pass.empty();
  const protocol::ActionReply reply = session_.requestCommand("users", "insert", pupil.ToJson(), -1);
  // Success needs a delivered reply whose text starts with "OK". Anything else goes to the state
  // column: the reply text when the server answered, otherwise the transport error.
  const bool ok = reply.ok() && reply.record.data.rfind("OK", 0) == 0;
  QString state = kAdded;
  if (!ok) state = "ошибка: " + QString::fromStdString(reply.ok() ? reply.record.data : reply.error);
  tblPupils->item(row, ColState)->setText(state);
  // Only rows with a password need slips, so only they make closing ask.
  if (ok && pupil.passChanged) {
    unprinted_ = true;
    btnPrint->setEnabled(true);
  }
  return ok;
}

QString BulkPupilsDialog::className() const { return classNameOf(session_, grpId_); }

bool BulkPupilsDialog::printSlips(const QString& fileName) {
  // The slips carry the class name, so an unknown name triggers one refresh of the groups list
  // first.
  if (className().isEmpty()) session_.refreshList("groups");
  QVector<PupilSlip> slips;
  for (int row = 0; row < tblPupils->rowCount(); ++row) {
    const QString password = tblPupils->item(row, ColPassword)->text();
    // Slips are made only for rows the server accepted that have a password.
    if (tblPupils->item(row, ColState)->text() != kAdded || password.isEmpty()) continue;
    slips.push_back({tblPupils->item(row, ColName)->text(), className(), password});
  }
  const QString address = pupilAddress();
  // An empty address means the choice was cancelled or the local address was declined. Nothing is
  // written, and unprinted_ stays set.
  if (address.isEmpty()) return false;
  QString error;
  if (!writeSlipsPdf(fileName, slips, address, error)) {
    session_.prompts().error(error);
    return false;
  }
  // Cleared only after the PDF was written, so a failed write still makes closing ask.
  unprinted_ = false;
  return true;
}

QString BulkPupilsDialog::pupilAddress() {
  const protocol::HttpResponse response = session_.fetch("addresses.jsn");
  // A failed fetch or any status other than 200 is treated like a server that names no addresses.
  const QStringList addresses =
      pupilAddressesFrom(response.received() && response.status == 200 ? response.body : std::string());
  if (addresses.size() == 1) return addresses.front();
  if (addresses.size() > 1) {
    // When addressChooser is set, it takes the place of the dialog below.
    if (addressChooser) return addressChooser(addresses);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(
        this, "Адрес для учащихся",
        "У сервера несколько сетевых адресов. Какой напечатать на листках?\n"
        "Выберите тот, что открывается в браузере на компьютерах учащихся.",
        addresses, 0, false, &ok);
    return ok ? chosen : QString();
  }
  // A server that names no addresses: the one this program connects to,
  // which pupils can use only when it is not this machine's own.
  const QString own = session_.serverAddress();
  const QString host = QUrl(own).host();
  // Loopback addresses open only on the server's own computer, so printing them needs the
  // administrator's consent.
  const bool local = host == "localhost" || host.startsWith("127.") || host == "::1";
  if (local && !session_.prompts().question("Сервер не сообщил адрес для учащихся, а адрес подключения «" + own +
                                            "» открывается только на компьютере сервера. Напечатать листки с "
                                            "этим адресом?"))
    return {};
  return own;
}

bool BulkPupilsDialog::mayClose() {
  if (!unprinted_) return true;
  return session_.prompts().question(
      "Пароли добавленных учащихся ещё не напечатаны и не сохранены. После закрытия окна их не узнать. Закрыть окно?");
}

// Escape and the window's close button also end in reject(), so every way of closing goes through
// mayClose().
void BulkPupilsDialog::reject() {
  if (mayClose()) QDialog::reject();
}

}  // namespace lumora::manager
