#pragma once
// The test editor: the window around a test's three pages, its settings
// (TestSettingsPage), its rules (RulesPage) and its mark bands
// (MarkBandsPage). Rules and mark bands are stored at once by their record
// dialogs; "Сохранить и закрыть" writes the settings. One window per test,
// not blocking the main window.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manager/catalogue/RecordEditor.h"
#include "manager/connection/ReplyTableModel.h"
#include "manager/testeditor/MarkBandsPage.h"
#include "manager/testeditor/RulesPage.h"
#include "manager/testeditor/TestSettingsPage.h"
#include "records/CatalogueRecords.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;

namespace lumora::manager {

class ServerSession;

inline const QString kTestOpenError = "Ошибка открытия теста, повторите позже";
inline const QString kTestNameMissing = "Заполните название теста!";
inline const QString kTestUnsavedQuestion =
    "Изменения в настройках теста не сохранены. Закрыть окно без сохранения?";
inline const QString kNewTestUnsavedQuestion =
    "Настройки нового теста не сохранены; тест останется в списке отключённым. Закрыть окно без сохранения?";
inline const QString kNewTestSavedOff =
    "Тест сохранён отключённым. Когда правила и оценки готовы, включите его кнопкой «Включить» в списке тестов.";

class TestEditor : public QWidget {
  Q_OBJECT
 public:
  TestEditor(ServerSession& session, QWidget* parent = nullptr);

  // Loads test id (a new test when id is negative) and shows the window.
  // False after the error box when the test cannot be loaded: not shown.
  bool Execute(std::int64_t id);

  // The test's row id; -1 while a new test has not been inserted.
  std::int64_t testId() const { return fTest.id; }
  const TTest& test() const { return fTest; }
  bool insertedSwitchedOff() const { return insertedOff_; }
  // The settings on the first page differ from the stored ones.
  bool hasUnsavedChanges();

  // The handlers of the window's buttons and tools.
  void pgTestChange();
  void btnPrevClick();
  void btnNextClick();
  bool btnCloseClick();
  void tlbRulesAddClick();
  void tlbRulesEditClick();
  void tlbRulesDeleteClick();
  void tlbRulesRefreshClick();
  void tlbMarkAddClick();
  void tlbMarkEditClick();
  void tlbMarkDeleteClick();
  void tlbMarksRefreshClick();

  // Called after a save went through (the main window reloads its list).
  std::function<void()> onSaved;
  // How the rule dialogs are shown: modally by default; tests fill them.
  RecordEditor::Runner editorRunner;

  ReplyTableModel& rules() { return rulesPage_->model(); }
  ReplyTableModel& marks() { return marksPage_->model(); }

  QTabWidget* pgTest = nullptr;
  QWidget* tbsInfo = nullptr;
  QWidget* tbsRules = nullptr;
  QWidget* tbsMark = nullptr;
  QLineEdit* edtName = nullptr;
  QComboBox* cmbTimeLimit = nullptr;
  QComboBox* cmbShuffle = nullptr;
  QComboBox* cmbShowQuest = nullptr;
  QComboBox* cmbShowAnswer = nullptr;
  QSpinBox* spnAttempts = nullptr;
  QTableView* stgRules = nullptr;
  QTableView* stgMark = nullptr;
  QLabel* pnlInfo = nullptr;
  QLabel* pnlInfo2 = nullptr;
  QLabel* lblRuleWarnings = nullptr;
  QAction* tlbRulesAdd = nullptr;
  QAction* tlbRulesEdit = nullptr;
  QAction* tlbRulesDelete = nullptr;
  QAction* tlbRulesRefresh = nullptr;
  QAction* tlbMarkAdd = nullptr;
  QAction* tlbMarkEdit = nullptr;
  QAction* tlbMarkDelete = nullptr;
  QAction* tlbMarksRefresh = nullptr;
  QPushButton* btnPrev = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Inserts fTest as a new test, switched off until "Включить".
  bool insertTest(bool enable);
  bool ensureInserted();
  void updateTitle();

  ServerSession& session_;
  TTest fTest;
  TestSettingsPage* settingsPage_ = nullptr;
  RulesPage* rulesPage_ = nullptr;
  MarkBandsPage* marksPage_ = nullptr;
  bool insertedOff_ = false;  // inserted by this window, switched off until saved
  bool closing_ = false;      // saved: close without asking
};

// The open test editors of one main window: one per test, so that opening
// a test again raises its window instead of a second copy.
class TestEditors {
 public:
  // Raises test id's editor when one is open; otherwise opens a new one
  // (always for a negative id). Null when the test could not be loaded.
  TestEditor* open(ServerSession& session, std::int64_t id, QWidget* parent, const std::function<void()>& onSaved,
                   const RecordEditor::Runner& runner);
  // The open editor of test id; null when none.
  TestEditor* find(std::int64_t id) const;
  int openCount() const;
  // The editor opened last, while it is open.
  TestEditor* last() const;

 private:
  std::vector<QPointer<TestEditor>> editors_;
};

}  // namespace lumora::manager
