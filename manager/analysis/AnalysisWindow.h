#pragma once
// The item analysis of the results now filtered: the share of points scored
// on each question base, as a bar chart.
#include <QDialog>
#include <string>
#include <vector>

#include "manager/analysis/AnalysisFigures.h"

class QChart;
class QChartView;
class QLabel;

namespace lumora::manager {

class ServerSession;

inline const QString kAnalysisTitle = "Поэлементный анализ";
inline const QString kNoGradedWork = "Нет проверенных работ для анализа";

class AnalysisWindow : public QDialog {
  Q_OBJECT
 public:
  // filter: the results filter the main window shows (its resFilter()).
  AnalysisWindow(ServerSession& session, std::string filter, QWidget* parent = nullptr);

  // Asks the server for the analysis and the base names; false when no
  // reply came or the reply could not be read (the administrator was told).
  bool load();

  const std::vector<BaseFacility>& figures() const { return figures_; }
  QChart* chart() const;
  QString summary() const;

 private:
  void showFigures();

  ServerSession& session_;
  std::string filter_;
  std::vector<BaseFacility> figures_;
  QChartView* chartView_ = nullptr;
  QLabel* lblSummary_ = nullptr;
};

}  // namespace lumora::manager
