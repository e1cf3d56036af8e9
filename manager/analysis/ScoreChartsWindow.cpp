/*
 * Shows how the filtered results are spread: a histogram of scores as a share of the maximum in
 * ten bins, beside a bar chart of marks, with a summary line above. load() sends
 * "results"/"select" with the filter and parses the rows. It refuses a payload that rowCount
 * reports with a negative count and hands the rest to scoreDistribution. showCharts() turns
 * distribution_ into both charts through countChart, and replaceChart swaps each one into its
 * view.
 */
#include "manager/analysis/ScoreChartsWindow.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>

#include "manager/connection/Prompts.h"
#include "manager/connection/ReplyTableModel.h"
#include "manager/connection/ServerSession.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// One bar per category with its count above it; the count axis in whole
// numbers.
QChart* countChart(const QString& title, const QString& setName, const QStringList& categories,
                   const std::vector<int>& counts, const QString& axisTitle) {
  auto* chart = new QChart();
  chart->setTitle(title);
  chart->legend()->hide();
  auto* set = new QBarSet(setName);
  // top tracks the highest count, so the value axis can leave room for the label above the tallest
  // bar.
  int top = 0;
  for (int c : counts) {
    *set << c;
    top = std::max(top, c);
  }
  auto* series = new QBarSeries();
  series->append(set);
  series->setLabelsVisible(true);
  series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  chart->addSeries(series);
  auto* axisX = new QBarCategoryAxis();
  axisX->append(categories);
  axisX->setTitleText(axisTitle);
  chart->addAxis(axisX, Qt::AlignBottom);
  series->attachAxis(axisX);
  auto* axisY = new QValueAxis();
  // The axis goes one step above the tallest bar and is at least 1, so a chart with no results
  // still has a range: counts 0, 3, 7 give 0..8.
  axisY->setRange(0, std::max(1, top + 1));
  // One tick per whole number, capped at eleven and never fewer than two. The top of 7 above gives
  // 9 ticks, 0 to 8 in steps of 1. A top of 0 gives 2 ticks over 0..1. A top of 20 gives 11 ticks
  // over 0..21, whose steps are no longer whole.
  axisY->setTickCount(std::min(top + 2, 11) < 2 ? 2 : std::min(top + 2, 11));
  axisY->setLabelFormat("%d");
  chart->addAxis(axisY, Qt::AlignLeft);
  series->attachAxis(axisY);
  return chart;
}

// A view given a new chart releases the old one without deleting it, so it is deleted here after
// the swap.
void replaceChart(QChartView* view, QChart* chart) {
  QChart* old = view->chart();
  view->setChart(chart);
  delete old;
}

}  // namespace

ScoreChartsWindow::ScoreChartsWindow(ServerSession& session, std::string filter, QWidget* parent)
    : QDialog(parent), session_(session), filter_(std::move(filter)) {
  setWindowTitle(kScoreChartsTitle);
  resize(1250, 500);
  auto* layout = new QVBoxLayout(this);
  lblSummary_ = new QLabel(this);
  layout->addWidget(lblSummary_);
  auto* charts = new QHBoxLayout();
  histogramView_ = new QChartView(new QChart(), this);
  marksView_ = new QChartView(new QChart(), this);
  // Ten bins need the room for their labels; marks are few.
  for (QChartView* v : {histogramView_, marksView_}) v->setRenderHint(QPainter::Antialiasing);
  charts->addWidget(histogramView_, 3);
  charts->addWidget(marksView_, 2);
  layout->addLayout(charts, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Закрыть", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

QChart* ScoreChartsWindow::histogram() const { return histogramView_->chart(); }
QChart* ScoreChartsWindow::marks() const { return marksView_->chart(); }
QString ScoreChartsWindow::summary() const { return lblSummary_->text(); }

bool ScoreChartsWindow::load() {
  protocol::ActionReply reply;
  if (!session_.sendCommand("results", "select", filter_, -1, reply)) return false;
  // rowCount gives a negative count when the payload could not be read as a list of rows.
  const nlohmann::ordered_json rows = parseRows(reply.payload);
  if (rowCount(rows) < 0) {
    session_.prompts().error(kBadPayload);
    return false;
  }
  // distribution_ is overwritten only after the check, so a damaged reply leaves the last charts
  // shown.
  distribution_ = scoreDistribution(rows);
  showCharts();
  return true;
}

void ScoreChartsWindow::showCharts() {
  const ScoreDistribution& d = distribution_;
  // When no result has a maximum above 0, the summary says there is nothing to chart, while the
  // charts are still built, all bars at 0.
  lblSummary_->setText(d.counted == 0 ? QString("Нет результатов для построения диаграмм")
                                      : QString("Результатов: %1, средний результат: %2 % от максимального балла.")
                                            .arg(d.counted)
                                            .arg(100.0 * d.meanShare, 0, 'f', 1));
  QStringList bins;
  // The bins are labelled with their percent ranges, "0–9" to "90–100".
  for (int k = 0; k < kScoreBins; ++k) bins << QString::fromStdString(scoreBinLabel(k));
  replaceChart(histogramView_, countChart("Распределение баллов, % от максимума", "Результатов", bins, d.bins,
                                          "Набрано, % от максимального балла"));
  QStringList marks;
  std::vector<int> counts;
  for (const auto& [mark, count] : d.marks) {
    // Results without a mark are counted under the empty string and shown as "без оценки".
    marks << (mark.empty() ? QString("без оценки") : QString::fromStdString(mark));
    counts.push_back(count);
  }
  replaceChart(marksView_, countChart("Распределение оценок", "Результатов", marks, counts, "Оценка"));
}

}  // namespace lumora::manager
