/*
 * Builds the summary dialog and drives its two server requests: "getsubj" fills the checkable test
 * list for the chosen class and period, and "getdata" fetches the summary for the ticked tests.
 * The list remembers the class and period it was fetched for in fetchedGroup_, fetchedFrom_ and
 * fetchedTo_. A class change clears the list and a date edit refetches it. Forming or repeating
 * the report refetches it first when it no longer matches what is shown. formReport hands the
 * reply and a legend to show_ and then accepts, which is what makes execute return true.
 */
#include "manager/results/SummaryDialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <utility>

#include "core/Text.h"
#include "manager/connection/Prompts.h"
#include "manager/results/ResultFilterDialog.h"
#include "manager/results/PeriodPickers.h"
#include "manager/results/ResultQueries.h"
#include "manager/connection/RowLists.h"
#include "manager/connection/ServerSession.h"
#include "records/JsonRows.h"

namespace lumora::manager {

SummaryDialog::SummaryDialog(ServerSession& session, Show show, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      session_(session),
      show_(std::move(show)) {
  setWindowTitle("Сводный отчет");
  setObjectName("frmSvodn");
  setStyleSheet("#frmSvodn { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e8f0fb, stop:1 #b9cfee); }");
  cmbGroup = new QComboBox(this);
  cmbGroup->setMinimumWidth(300);
  // The four date and time pickers come from one helper, seeded with the session's today.
  const PeriodPickers period = makePeriodPickers(session_.today(), this);
  dtpFrom = period.from;
  dtpTo = period.to;
  dtpTimeFrom = period.timeFrom;
  dtpTimeTo = period.timeTo;
  btnGetSub = new QPushButton("Получить предметы", this);
  chbSubjects = new QListWidget(this);
  chbSubjects->setMinimumHeight(160);
  // Each item carries its SummaryAttempt as int data, which attempt() casts back, so the item
  // order does not matter; the first item, Best, is current until the user picks another.
  cmbAttempt = new QComboBox(this);
  // A pupil may have tried a test several times; the summary shows one score.
  cmbAttempt->addItem("лучшую (наибольший балл)", static_cast<int>(SummaryAttempt::Best));
  cmbAttempt->addItem("последнюю", static_cast<int>(SummaryAttempt::Last));
  cmbAttempt->addItem("первую", static_cast<int>(SummaryAttempt::First));
  btnReport = new QPushButton("Сформировать", this);

  auto* outer = new QVBoxLayout(this);
  outer->addWidget(new QLabel("Выберите группу", this));
  outer->addWidget(cmbGroup);
  outer->addWidget(new QLabel("Укажите период тестирования", this));
  auto* dates = new QGridLayout;
  dates->addWidget(new QLabel("с", this), 0, 0);
  dates->addWidget(dtpFrom, 0, 1);
  dates->addWidget(dtpTimeFrom, 0, 2);
  dates->addWidget(new QLabel("по", this), 1, 0);
  dates->addWidget(dtpTo, 1, 1);
  dates->addWidget(dtpTimeTo, 1, 2);
  outer->addLayout(dates);
  outer->addWidget(btnGetSub);
  outer->addWidget(new QLabel("Список предметов за указанный период", this));
  outer->addWidget(chbSubjects, 1);
  auto* attemptRow = new QHBoxLayout;
  auto* attemptLabel = new QLabel("Из нескольких попыток учитывать", this);
  attemptLabel->setBuddy(cmbAttempt);
  attemptRow->addWidget(attemptLabel);
  attemptRow->addWidget(cmbAttempt, 1);
  outer->addLayout(attemptRow);
  outer->addWidget(btnReport);
  // The window takes its layout's size and cannot be resized, matching the fixed-size window hint.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  connect(cmbGroup, &QComboBox::currentIndexChanged, this, [this] {
    // Another class has other tests.
    chbSubjects->clear();
    subjectRows_ = nlohmann::ordered_json::array();
    // -1 means no list is fetched, so datesEdited does nothing and the next report refetches.
    fetchedGroup_ = -1;
  });
  // New dates mean other tests: a list already fetched follows them.
  const auto datesEdited = [this] {
    // Refetches only while a list is shown for the class still chosen and the period differs from
    // the one it was fetched for; loadSubjects keeps the ticks by id, so they survive the new
    // dates.
    if (fetchedGroup_ >= 0 && fetchedGroup_ == groupId() && (fetchedFrom_ != from() || fetchedTo_ != to()))
      loadSubjects(fetchedGroup_);
  };
  // editingFinished fires on Enter or loss of focus, not on every keystroke, so one edit asks the
  // server once.
  for (QDateTimeEdit* e : std::initializer_list<QDateTimeEdit*>{dtpFrom, dtpTo, dtpTimeFrom, dtpTimeTo})
    connect(e, &QDateTimeEdit::editingFinished, this, datesEdited);
  connect(btnGetSub, &QPushButton::clicked, this, &SummaryDialog::getSubjects);
  connect(btnReport, &QPushButton::clicked, this, &SummaryDialog::formReport);
}

std::int64_t SummaryDialog::groupId() const { return chosenId(*cmbGroup); }
QDateTime SummaryDialog::from() const { return QDateTime(dtpFrom->date(), dtpTimeFrom->time()); }
QDateTime SummaryDialog::to() const { return QDateTime(dtpTo->date(), dtpTimeTo->time()); }

std::vector<std::int64_t> SummaryDialog::tickedIds() const {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < chbSubjects->count(); ++i) {
    const QListWidgetItem* item = chbSubjects->item(i);
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    // tickedNames skips the same negative ids, so the two lists stay index-aligned; requestSummary
    // names column k by names[k - 1] on that basis.
    if (item->checkState() == Qt::Checked && id >= 0) ids.push_back(id);
  }
  return ids;
}

QStringList SummaryDialog::tickedNames() const {
  QStringList names;
  for (int i = 0; i < chbSubjects->count(); ++i) {
    const QListWidgetItem* item = chbSubjects->item(i);
    if (item->checkState() == Qt::Checked && item->data(Qt::UserRole).toLongLong() >= 0) names << item->text();
  }
  return names;
}

SummaryAttempt SummaryDialog::attempt() const {
  return static_cast<SummaryAttempt>(cmbAttempt->currentData().toInt());
}

bool SummaryDialog::execute() {
  session_.refreshList("groups");
  // Blocks currentIndexChanged while the chooser is refilled, so the list of tests fetched for the
  // same class is not cleared.
  const QSignalBlocker keepTests(cmbGroup);
  const std::int64_t chosen = groupId();
  fillChooser(*cmbGroup, session_.caches.groups, "<name>", chosen);
  // Only when the class chosen before is no longer current after the refill does the old list go.
  if (groupId() != chosen) {
    chbSubjects->clear();
    subjectRows_ = nlohmann::ordered_json::array();
    fetchedGroup_ = -1;
  }
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  setResult(QDialog::Rejected);  // an earlier use's answer is no answer now
  // A set runner replaces exec; the result is true only when formReport has called accept.
  return (runner ? runner(*this) : exec()) == QDialog::Accepted;
}

void SummaryDialog::getSubjects() {
  if (groupId() < 0) {
    session_.prompts().information(kSummaryNoClass);
    return;
  }
  loadSubjects(groupId());
}

void SummaryDialog::loadSubjects(std::int64_t group) {
  // Ticks and listed ids are taken before the list is cleared, so they can be carried to the new
  // list.
  QSet<qint64> wasTicked, wasListed;
  for (int i = 0; i < chbSubjects->count(); ++i) {
    const qint64 id = chbSubjects->item(i)->data(Qt::UserRole).toLongLong();
    wasListed.insert(id);
    if (chbSubjects->item(i)->checkState() == Qt::Checked) wasTicked.insert(id);
  }
  const QDateTime f = from(), t = to();
  const protocol::ActionReply reply =
      session_.requestCommand("svodn", "getsubj", summarySubjectsCondition(group, f, t), 0);
  // The list is emptied before the reply is checked. A failed request therefore leaves an empty
  // list with fetchedGroup_ -1, and the next report refetches.
  chbSubjects->clear();
  subjectRows_ = nlohmann::ordered_json::array();
  fetchedGroup_ = -1;
  if (!reply.ok()) return;
  nlohmann::ordered_json rows = parseRows(reply.record.data);
  // Rows for which rowCount gives a negative count are dropped the same way.
  if (rowCount(rows) < 0) return;
  subjectRows_ = std::move(rows);
  fetchedGroup_ = group;
  fetchedFrom_ = f;
  fetchedTo_ = t;
  for (const ChooserItem& subject : chooserItems(subjectRows_, "<name>")) {
    auto* item = new QListWidgetItem(subject.text, chbSubjects);
    item->setData(Qt::UserRole, QVariant::fromValue<qint64>(subject.id));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // A test stays ticked if it was ticked, stays unticked if it was listed unticked, and is
    // ticked if new. Example: ids 1 ticked and 2 unticked before, a fetch returning 1, 2 and 3
    // gives 1 ticked, 2 unticked and 3 ticked. On a first fetch every test is new, so all are
    // ticked.
    const bool ticked = wasTicked.contains(subject.id) || !wasListed.contains(subject.id);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
}

bool SummaryDialog::requestSummary(protocol::ActionReply& reply) {
  const std::int64_t group = groupId();
  if (group < 0) return false;
  // The tests listed must be those of the class and dates shown now.
  if (fetchedGroup_ != group || fetchedFrom_ != from() || fetchedTo_ != to()) loadSubjects(group);
  const std::vector<std::int64_t> ids = tickedIds();
  // With nothing ticked no request is sent.
  if (ids.empty()) return false;
  if (!session_.sendCommand("svodn", "getdata", summaryData(from(), to(), ids, attempt()), group, reply)) return false;
  // The server numbers the test columns ("Предмет 1"); the grid names them.
  const QStringList names = tickedNames();
  // Example: with ticked names ["Алгебра", "Физика"], field "subj2" gives k = 2 and the caption
  // "Физика". Fields such as "subj0", "subj3" or non-subj fields keep the server's caption.
  for (lumora::TColumnInfo& column : reply.record.columns) {
    const std::string& name = column.field;
    std::int32_t k = 0;
    // rfind at 0 tests for the "subj" prefix only.
    if (name.rfind("subj", 0) == 0 && lumora::ParseInt32(name.substr(4), k) && k >= 1 && k <= names.size())
      column.capt = names[k - 1].toStdString();
  }
  return true;
}

void SummaryDialog::formReport() {
  if (groupId() < 0) {
    session_.prompts().information(kSummaryNoClass);
    return;
  }
  // Refetching here lets the no-subject message reflect the list for the class and dates shown
  // now.
  if (fetchedGroup_ != groupId() || fetchedFrom_ != from() || fetchedTo_ != to()) loadSubjects(groupId());
  if (tickedIds().empty()) {
    session_.prompts().information(kSummaryNoSubject);
    return;
  }
  // The legend uses the same ticked names, in the same order, as the column captions.
  const QString legend = summaryLegend(tickedNames(), attempt());
  protocol::ActionReply reply;
  // A failed request leaves the dialog open with no message.
  if (!requestSummary(reply)) return;
  // The summary is shown before accept, so show_ sees the reply while the dialog is still up.
  if (show_) show_(reply, legend);
  accept();
}

}  // namespace lumora::manager
