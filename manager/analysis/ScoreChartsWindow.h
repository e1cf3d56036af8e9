#pragma once
// How the results now filtered are spread: a histogram of scores as a share
// of the maximum, and the number of each mark.
#include <QDialog>
#include <string>

#include "manager/analysis/AnalysisFigures.h"

class QChart;
class QChartView;
class QLabel;

namespace lumora::manager {

class ServerSession;

inline const QString kScoreChartsTitle = "Распределение баллов";

class ScoreChartsWindow : public QDialog {
  Q_OBJECT
 public:
  // filter: the results filter the main window shows (its resFilter()).
  ScoreChartsWindow(ServerSession& session, std::string filter, QWidget* parent = nullptr);

  // Asks the server for the filtered results; false when no list came.
  bool load();

  const ScoreDistribution& distribution() const { return distribution_; }
  QChart* histogram() const;
  QChart* marks() const;
  QString summary() const;

 private:
  void showCharts();

  ServerSession& session_;
  std::string filter_;
  ScoreDistribution distribution_;
  QChartView* histogramView_ = nullptr;
  QChartView* marksView_ = nullptr;
  QLabel* lblSummary_ = nullptr;
};

}  // namespace lumora::manager
