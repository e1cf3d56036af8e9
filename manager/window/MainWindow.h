#pragma once
// The main window as a frame: the section buttons (bases, tests, classes,
// sessions, results), the toolbar whose buttons follow the section and the
// selected row, and the grid that shows the server's list replies. What
// each list's rows mean lives in its Section.
#include <QMainWindow>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "manager/catalogue/RecordEditor.h"
#include "manager/connection/ReplyTableModel.h"
#include "manager/testeditor/TestEditor.h"
#include "protocol/AdminClient.h"

class QAction;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolBar;

namespace lumora::manager {

class BulkPupilsDialog;
class ReportViewer;
class ResultFilterDialog;
class SummaryDialog;
class KeyStore;
class Section;
class ServerSession;
class TransferActions;
class WaitDialog;

inline const QString kNoSectionCaption = "Выберите раздел для отображения данных";
inline const QString kDeleteQuestion =
    "Данные будут утеряны безвозвратно! Вы действительно желаете удалить выбранный элемент?";
inline const QString kCloseQuestion = "Вы действительно желаете закрыть приложение?";
inline const std::string kDefaultResFilter = " ORDER BY id DESC";
inline const std::string kAllResultsFilter = " WHERE 1=1 ORDER BY id DESC";

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(ServerSession& session, KeyStore& keys, const QString& programDir, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Opens the results section, as the program does at start.
  void start();

  // The section buttons (Tag 1..5) and the item analysis (6).
  bool selectTable(int tag);
  bool sendCommand(const std::string& table, const std::string& action, const std::string& data, std::int64_t id);
  bool parseData(const protocol::ActionReply& reply);
  void refreshTable();
  void showToolButtons(const std::string& section);

  // Row actions on the selected row.
  void addRecord();
  void editRecord();
  void deleteRecord();
  void showPupils();
  void addPupils();
  void switchTest(int enable);
  void refresh();
  void rowDoubleClicked();
  void showAllResults();
  // The analysis windows over the results now filtered.
  void showAnalysis();
  void showItemStats();
  void showScoreCharts();
  void editConnection();
  // "Сохранить в MS Excel": the results list or the summary through its template.
  void exportSpreadsheet();

  // "Добавить из файла" and "Сохранить" of the bases and tests sections.
  void uploadFromFile();
  void saveToFile();

  // The results tools: the filter ("Поиск"), the text list, the report of
  // a result row and the summary.
  void searchResults();
  void exportResultList();
  // The data rows in the order and selection the grid shows them.
  nlohmann::ordered_json shownRows() const;
  // Writes the rows shown to path; false after the error box.
  bool saveResultList(const QString& path);
  void openReport(int row);
  void openSummary();
  void refreshSummary();
  // A summary reply into the grid as a table of its own columns.
  void showSummary(const protocol::ActionReply& reply, const QString& legend);
  // The legend of the last summary formed ("1 - Алгебра, 2 - Физика").
  QString summaryLegend() const { return summaryLegend_; }
  void setSummaryLegend(const QString& legend) { summaryLegend_ = legend; }
  ResultFilterDialog* resultFilter() const { return resultFilter_; }
  ReportViewer* reportViewer() const { return reportViewer_; }
  SummaryDialog* summaryDialog() const { return summaryDialog_; }

  // The selected row of the list (0-based, in the server's order); -1 none.
  int currentRow() const;
  void selectRow(int row);
  // Selects the first row whose member field is value; false when none.
  bool selectRowWhere(const std::string& field, const std::string& value);

  ReplyTableModel& model() { return model_; }
  QSortFilterProxyModel& proxy() { return proxy_; }
  QTableView* grid() const { return stgData_; }
  QAction* toolAction(const QString& name) const;
  QString caption() const;
  std::int64_t classShown() const { return idGroup_; }
  const std::string& resFilter() const { return resFilter_; }
  bool resultsNoticeShown() const;
  // The sign of a results filter in force, with "Сбросить".
  bool filterNoticeShown() const;
  void clearResultsFilter();
  // What the grid says over an empty list; empty while rows are shown.
  QString emptyText() const;
  // The status bar: the server and how the last request went.
  QString statusText() const;
  QLineEdit* searchBox() const { return edtSearch_; }
  WaitDialog* waitDialog() const { return wait_; }
  BulkPupilsDialog* bulkDialog() const { return bulkDialog_; }
  TransferActions* transfer() const { return transfer_; }
  // The tests section's editors, one per test.
  TestEditors& testEditors() { return testEditors_; }
  TestEditor* openTestEditor(std::int64_t id);

  // How dialogs are shown: modally by default; tests answer them instead.
  RecordEditor::Runner editorRunner;
  std::function<void(BulkPupilsDialog&, std::int64_t)> bulkRunner;
  // Runs a save dialog and gives the chosen file (empty when cancelled).
  std::function<QString(QFileDialog&)> saveRunner;
  // Opens a written file with the program the desktop associates with it.
  std::function<void(const QString&)> openFile;

  // The text the last delete question showed (it names what goes with it).
  QString deleteQuestion(const std::string& table, int row);

  // The section of the list shown; null before the first list or for a
  // list no section knows.
  Section* section() const;
  template <class T>
  T* sectionAs() const {
    return dynamic_cast<T*>(section());
  }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildSections();
  void buildToolbar();
  QAction* addTool(const char* name, const char* hint, QStyle::StandardPixmap icon);
  void rowChanged();
  void setSectionLook(int tag);
  void showServer(const QString& state);
  // Columns wide enough for their headers, the last one taking the rest.
  void fitColumns();
  void showEmptyHint();

  friend class Section;

  ServerSession& session_;
  KeyStore& keys_;
  QString programDir_;
  ReplyTableModel model_;
  QSortFilterProxyModel proxy_;
  QTableView* stgData_ = nullptr;
  QLabel* lblCaption_ = nullptr;
  QLabel* imgIcon_ = nullptr;
  QWidget* pnlNotice_ = nullptr;
  QWidget* pnlFilter_ = nullptr;
  QLabel* lblEmpty_ = nullptr;
  QWidget* gridViewport_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QLineEdit* edtSearch_ = nullptr;
  QToolBar* tlbMain_ = nullptr;
  std::map<QString, QAction*> tools_;
  QPushButton* sectionButtons_[5] = {};
  WaitDialog* wait_ = nullptr;
  BulkPupilsDialog* bulkDialog_ = nullptr;
  TransferActions* transfer_ = nullptr;
  ResultFilterDialog* resultFilter_ = nullptr;
  ReportViewer* reportViewer_ = nullptr;
  SummaryDialog* summaryDialog_ = nullptr;
  QString summaryLegend_;
  TestEditors testEditors_;
  // By the list name the server gives each reply.
  std::map<std::string, std::unique_ptr<Section>, std::less<>> sections_;
  std::string resFilter_ = kDefaultResFilter;
  std::int64_t idGroup_ = -1;
  int sectionTag_ = 0;

 public:
  QFileDialog* odOpen = nullptr;
  QFileDialog* sdSave = nullptr;
  QFileDialog* sdReport = nullptr;
  QFileDialog* sdSaveList = nullptr;
};

}  // namespace lumora::manager
