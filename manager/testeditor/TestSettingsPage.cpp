/*
 * Builds the settings page as one column of captions and inputs. fill copies a TTest's settings
 * into the inputs, and take copies them back out. take starts from a copy of the given test and
 * overwrites only the six settings shown, so differsFrom compares exactly those against the test
 * passed to it. Time limits travel as minutes in each list item's data, and the yes/no lists map
 * position 0 to 1. The file also holds the time-limit tables and the generator of new file ids.
 */
#include "manager/testeditor/TestSettingsPage.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/DateTime.h"
#include "core/Random.h"

namespace lumora::manager {

namespace {

// The yes/no lists: "Да" is 1, "Нет" is 0.
int yesNoValue(const QComboBox* box) { return box->currentIndex() == 0 ? 1 : 0; }
// Any odd value selects "Да" and any even one, 0 included, selects "Нет": 1 gives (1+1)%2 == 0,
// position 0, while 0 gives 1, position 1.
int yesNoPosition(int value) { return (value + 1) % 2 == 0 ? 0 : 1; }

QComboBox* yesNoBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->addItems({"Да", "Нет"});
  return box;
}

QLabel* caption(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

}  // namespace

const QStringList& timeLimitItems() {
  static const QStringList items{"5 минут",  "10 минут", "15 минут",      "20 минут ", "30 минут", "45 минут",
                                 "60 минут", "1 час 30 мин.", "2 часа", "3 часа",   "4 часа"};
  return items;
}

const std::vector<int>& timeLimitMinutes() {
  static const std::vector<int> minutes{5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 240};
  return minutes;
}

// Linear search over the minutes table: timeLimitPosition(90) is 7 and timeLimitPosition(25) is
// -1.
int timeLimitPosition(int minutes) {
  const auto& list = timeLimitMinutes();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == minutes) return static_cast<int>(i);
  return -1;
}

QString otherTimeLimitText(int minutes) {
  // Zero and negative limits both read as no limit; 25 becomes "25 мин.".
  if (minutes <= 0) return "Без ограничения";
  return QString::number(minutes) + " мин.";
}

std::int64_t newTestFileId() {
  const double day = NowAsDayNumber();
  // Example: day number 45000.5 gives 45000500000, times 100000 is 4500050000000000, and the
  // random part fills the five lowest digits.
  return static_cast<std::int64_t>(std::trunc(day * 1000000.0)) * 100000 + Random(100000);
}

TestSettingsPage::TestSettingsPage(QWidget* parent) : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  l->addWidget(caption("Наименование теста", this));
  edtName = new QLineEdit(this);
  l->addWidget(edtName);
  l->addWidget(caption("Ограничение по времени", this));
  cmbTimeLimit = new QComboBox(this);
  // Each item carries its minutes as data, which take reads back, so the two tables must stay in
  // the same order and length.
  for (int i = 0; i < timeLimitItems().size(); ++i) cmbTimeLimit->addItem(timeLimitItems()[i], timeLimitMinutes()[i]);
  // Position 4, 30 minutes, until fill replaces it.
  cmbTimeLimit->setCurrentIndex(timeLimitPosition(30));
  l->addWidget(cmbTimeLimit);
  l->addWidget(caption("Перемешивать вопросы", this));
  cmbShuffle = yesNoBox(this);
  l->addWidget(cmbShuffle);
  l->addWidget(caption("Количество попыток", this));
  spnAttempts = new QSpinBox(this);
  spnAttempts->setRange(0, 99);
  // 0, the default, leaves the pupils as many attempts as they like.
  spnAttempts->setSpecialValueText("Без ограничения");
  l->addWidget(spnAttempts);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  l->addWidget(line);
  auto* heading = caption("Вывод результата", this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  l->addWidget(heading);
  l->addWidget(caption("Выводить задания", this));
  cmbShowQuest = yesNoBox(this);
  l->addWidget(cmbShowQuest);
  l->addWidget(caption("Выводить верный ответ", this));
  cmbShowAnswer = yesNoBox(this);
  l->addWidget(cmbShowAnswer);
  l->addStretch();
}

void TestSettingsPage::fill(const TTest& test) {
  edtName->setText(QString::fromStdString(test.subject));
  // A limit the list lacks (set elsewhere, or none at all) is shown as it
  // is and kept, rather than quietly becoming another one.
  while (cmbTimeLimit->count() > timeLimitItems().size()) cmbTimeLimit->removeItem(cmbTimeLimit->count() - 1);
  int position = timeLimitPosition(test.time_limit);
  if (position < 0) {
    // Example: a stored limit of 25 appends "25 мин." with data 25, and take returns 25 unchanged;
    // the next fill first drops that extra item.
    cmbTimeLimit->addItem(otherTimeLimitText(test.time_limit), test.time_limit);
    position = cmbTimeLimit->count() - 1;
  }
  cmbTimeLimit->setCurrentIndex(position);
  cmbShuffle->setCurrentIndex(yesNoPosition(test.shuffle));
  cmbShowQuest->setCurrentIndex(yesNoPosition(test.show_questions));
  cmbShowAnswer->setCurrentIndex(yesNoPosition(test.show_answers));
  // A negative stored limit shows as 0, no limit, and take then returns 0.
  spnAttempts->setValue(std::max(0, test.attempt_limit));
}

TTest TestSettingsPage::take(const TTest& test) const {
  TTest taken = test;
  taken.subject = edtName->text().toStdString();
  // Read from the item data, not the text, so an appended limit is written back as it came.
  taken.time_limit = cmbTimeLimit->currentData().toInt();
  taken.shuffle = yesNoValue(cmbShuffle);
  taken.show_questions = yesNoValue(cmbShowQuest);
  taken.show_answers = yesNoValue(cmbShowAnswer);
  taken.attempt_limit = spnAttempts->value();
  return taken;
}

bool TestSettingsPage::differsFrom(const TTest& test) const {
  const TTest taken = take(test);
  // Only the fields take overwrites are compared; the rest are copied from test and so are always
  // equal.
  return !(taken.subject == test.subject && taken.time_limit == test.time_limit && taken.shuffle == test.shuffle &&
           taken.show_questions == test.show_questions && taken.show_answers == test.show_answers &&
           taken.attempt_limit == test.attempt_limit);
}

}  // namespace lumora::manager
