/*
 * Builds the results filter window and turns its ticks and choices into a results query condition.
 * execute runs prepare, which refreshes the test and class lists and refills their choosers,
 * keeping earlier choices by row id; classChosen then refills the pupils of the chosen class.
 * While the lists are refilled, filling_ is set, so the index changes this causes tick nothing.
 * Changes the user makes tick the box of their row. apply closes with OK only when every ticked
 * list has a choice.
 */
#include "manager/results/ResultFilterDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "manager/results/PeriodPickers.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/RowLists.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

void fillChooser(QComboBox& box, const nlohmann::ordered_json& rows, const QString& templ, std::int64_t id) {
  box.clear();
  for (const ChooserItem& item : chooserItems(rows, templ))
    box.addItem(item.text, QVariant::fromValue<qint64>(item.id));
  // With previous id 42 still among the new rows, that item is chosen again; otherwise index -1
  // leaves nothing chosen, and the first item with a matching id wins.
  int found = -1;
  if (id >= 0)
    for (int i = 0; i < box.count() && found < 0; ++i)
      if (box.itemData(i).toLongLong() == id) found = i;
  box.setCurrentIndex(found);
}

std::int64_t chosenId(const QComboBox& box) {
  const int i = box.currentIndex();
  // -1 is the only marker of no choice, so real row ids are taken to be non-negative.
  return i < 0 ? -1 : box.itemData(i).toLongLong();
}

ResultFilterDialog::ResultFilterDialog(ServerSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      session_(session) {
  setWindowTitle("Выбрать результаты");
  setObjectName("frmResultFilter");
  setStyleSheet("#frmResultFilter { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e8f0fb, "
                "stop:1 #b9cfee); }");

  chkDate = new QCheckBox("По дате", this);
  chkSubject = new QCheckBox("По предмету", this);
  chkGroup = new QCheckBox("По классу", this);
  chkUser = new QCheckBox("По ученику", this);
  const PeriodPickers period = makePeriodPickers(session_.today(), this);
  dtpFrom = period.from;
  dtpTo = period.to;
  dtpTimeFrom = period.timeFrom;
  dtpTimeTo = period.timeTo;
  cmbSubject = new QComboBox(this);
  cmbGroup = new QComboBox(this);
  cmbUser = new QComboBox(this);
  for (QComboBox* c : {cmbSubject, cmbGroup, cmbUser}) {
    c->setMinimumWidth(280);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  }
  btnApply = new QPushButton("Принять", this);
  btnCancel = new QPushButton("Отмена", this);
  btnApply->setDefault(true);

  auto* grid = new QGridLayout;
  grid->addWidget(chkDate, 0, 0);
  auto* dates = new QGridLayout;
  dates->addWidget(dtpFrom, 0, 0);
  dates->addWidget(dtpTimeFrom, 0, 1);
  dates->addWidget(dtpTo, 1, 0);
  dates->addWidget(dtpTimeTo, 1, 1);
  grid->addLayout(dates, 0, 1);
  grid->addWidget(chkSubject, 1, 0);
  grid->addWidget(cmbSubject, 1, 1);
  grid->addWidget(chkGroup, 2, 0);
  grid->addWidget(cmbGroup, 2, 1);
  grid->addWidget(chkUser, 3, 0);
  grid->addWidget(cmbUser, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnApply);
  buttons->addWidget(btnCancel);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(grid);
  outer->addSpacing(8);
  outer->addLayout(buttons);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // Connected after the pickers got their starting values, so only later edits tick the date box.
  const auto tickDate = [this] {
    if (!filling_) chkDate->setChecked(true);
  };
  connect(dtpFrom, &QDateEdit::dateChanged, this, tickDate);
  connect(dtpTo, &QDateEdit::dateChanged, this, tickDate);
  connect(dtpTimeFrom, &QTimeEdit::timeChanged, this, tickDate);
  connect(dtpTimeTo, &QTimeEdit::timeChanged, this, tickDate);
  connect(cmbSubject, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Index -1 comes from clearing a list, which is no choice.
    if (!filling_ && i >= 0) chkSubject->setChecked(true);
  });
  connect(cmbUser, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!filling_ && i >= 0) chkUser->setChecked(true);
  });
  connect(cmbGroup, &QComboBox::currentIndexChanged, this, [this] {
    // classChosen ticks the class box itself, and does so only when a class is chosen.
    if (!filling_) classChosen();
  });
  // Picking the item already shown changes no index, but is a choice all the same.
  connect(cmbSubject, &QComboBox::activated, chkSubject, [this] { chkSubject->setChecked(true); });
  connect(cmbUser, &QComboBox::activated, chkUser, [this] { chkUser->setChecked(true); });
  connect(cmbGroup, &QComboBox::activated, this, [this] { chkGroup->setChecked(true); });
  connect(btnApply, &QPushButton::clicked, this, &ResultFilterDialog::apply);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ResultFilterDialog::classChosen() {
  // Read before the list is cleared, since clearing leaves no item chosen.
  const std::int64_t pupil = chosenId(*cmbUser);
  filling_ = true;
  cmbUser->clear();
  const std::int64_t group = chosenId(*cmbGroup);
  if (group >= 0) {
    chkGroup->setChecked(true);
    // The pupil list is fetched for this class before it is shown; with no class chosen the list
    // stays empty.
    session_.refreshList("users", group);
    fillChooser(*cmbUser, session_.caches.users, "<fio>", pupil);
  }
  filling_ = false;
}

void ResultFilterDialog::prepare() {
  session_.refreshList("tests");
  session_.refreshList("groups");
  filling_ = true;
  // Each earlier choice is read before fillChooser clears its box, then found again by id.
  fillChooser(*cmbSubject, session_.caches.tests, "<subject>", chosenId(*cmbSubject));
  fillChooser(*cmbGroup, session_.caches.groups, "<name>", chosenId(*cmbGroup));
  filling_ = false;
  // Called after the filling block because it sets filling_ itself; the pupils then follow the
  // class that was just found again.
  classChosen();
}

bool ResultFilterDialog::execute(std::string& filter) {
  prepare();
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  setResult(QDialog::Rejected);  // an earlier use's answer is no answer now
  const int result = runner ? runner(*this) : exec();
  if (result != QDialog::Accepted) return false;
  // The filter list shows results newest first.
  filter = resultsFilter(choice(), ResultOrder::NewestFirst);
  return true;
}

ResultFilterChoice ResultFilterDialog::choice() const {
  ResultFilterChoice c;
  if (chkDate->isChecked()) {
    // The date range counts only when its box is ticked, and both ends then go in.
    c.from = QDateTime(dtpFrom->date(), dtpTimeFrom->time());
    c.to = QDateTime(dtpTo->date(), dtpTimeTo->time());
  }
  // A ticked list with nothing chosen is left out here; apply keeps the window from closing with
  // OK in that case.
  if (chkSubject->isChecked() && chosenId(*cmbSubject) >= 0) c.testId = chosenId(*cmbSubject);
  if (chkGroup->isChecked() && chosenId(*cmbGroup) >= 0) c.groupId = chosenId(*cmbGroup);
  if (chkUser->isChecked() && chosenId(*cmbUser) >= 0) c.userId = chosenId(*cmbUser);
  return c;
}

void ResultFilterDialog::apply() {
  // The date row is not checked, since its pickers always hold a value; the first ticked list
  // without a choice brings the warning and keeps the window open.
  for (const auto& [box, list] : {std::pair{chkSubject, cmbSubject}, {chkGroup, cmbGroup}, {chkUser, cmbUser}})
    if (box->isChecked() && chosenId(*list) < 0) {
      session_.prompts().warning(kFilterMissingChoice);
      return;
    }
  accept();
}

}  // namespace lumora::manager
