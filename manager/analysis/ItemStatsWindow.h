#pragma once
// Per-question statistics of one test over the results now filtered: a
// sortable table (question, facility, discrimination, variant choices, the
// mark of a question that tells little) and a chart of facility and
// discrimination by question.
#include <QDialog>
#include <QSortFilterProxyModel>
#include <cstdint>
#include <string>

#include "manager/connection/ReplyTableModel.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace lumora::manager {

class ServerSession;

inline const QString kItemStatsTitle = "Статистика вопросов";

class ItemStatsWindow : public QDialog {
  Q_OBJECT
 public:
  // filter: the results filter the main window shows (its resFilter()).
  ItemStatsWindow(ServerSession& session, std::string filter, QWidget* parent = nullptr);

  // Fills the test chooser and selects the test named testName when there
  // is one; false when the list did not come.
  bool prepare(const std::string& testName = {});
  // Asks the server for the statistics of the chosen test.
  bool load();
  // Writes the table as the administrator sees it (sorted as shown) to an
  // .xlsx workbook; false with a reason when nothing was written.
  bool exportTo(const QString& target, QString& error) const;

  std::int64_t chosenTest() const;
  ReplyTableModel& model() { return model_; }
  QSortFilterProxyModel& proxy() { return proxy_; }
  QTableView* table() const { return tblItems_; }
  QChart* chart() const;
  QComboBox* cmbTest = nullptr;
  QPushButton* btnShow = nullptr;
  QPushButton* btnExcel = nullptr;

 private:
  void showChart();
  void exportAsked();

  ServerSession& session_;
  std::string filter_;
  ReplyTableModel model_;
  QSortFilterProxyModel proxy_;
  QTableView* tblItems_ = nullptr;
  QChartView* chartView_ = nullptr;
  QLabel* lblSummary_ = nullptr;
};

}  // namespace lumora::manager
