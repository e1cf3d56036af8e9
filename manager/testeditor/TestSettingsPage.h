#pragma once
// The test editor's first page: a test's settings (name, time limit,
// shuffling, attempts, what the result shows), filled from a test record
// and taken back into one.
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "records/CatalogueRecords.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace lumora::manager {

// The time-limit list: its items in order and the minutes of each.
const QStringList& timeLimitItems();
const std::vector<int>& timeLimitMinutes();
// The list position of a limit in minutes; -1 when the list lacks it.
int timeLimitPosition(int minutes);
// How a limit that the list lacks is shown (0 is no limit).
QString otherTimeLimitText(int minutes);

// A fresh identity for a new test's file: the day number with its fraction
// times 10^6, truncated, times 10^5, plus a random 0..99999.
std::int64_t newTestFileId();

class TestSettingsPage : public QWidget {
  Q_OBJECT
 public:
  explicit TestSettingsPage(QWidget* parent);

  void fill(const TTest& test);
  // test with the page's settings in place of its own.
  TTest take(const TTest& test) const;
  // The page shows other settings than test holds.
  bool differsFrom(const TTest& test) const;

  QLineEdit* edtName = nullptr;
  QComboBox* cmbTimeLimit = nullptr;
  QComboBox* cmbShuffle = nullptr;
  QComboBox* cmbShowQuest = nullptr;
  QComboBox* cmbShowAnswer = nullptr;
  QSpinBox* spnAttempts = nullptr;
};

}  // namespace lumora::manager
