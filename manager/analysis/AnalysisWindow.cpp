/*
 * Shows the share of points scored on each question base, over the results the given filter
 * selects, as a horizontal bar chart with a summary line above it. The constructor only builds an
 * empty chart and the label, so load() must be called to show anything. load() sends
 * "analys"/"select" with the filter, refreshes the bases list so bars get names, reads the reply
 * into figures_ with readBaseFacility and calls showFigures(). showFigures() builds a new chart on
 * each call and swaps it into the view.
 */
#include "manager/analysis/AnalysisWindow.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDialogButtonBox>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QValueAxis>
#include <QVBoxLayout>

#include "manager/connection/Prompts.h"
#include "manager/connection/ReplyTableModel.h"
#include "manager/connection/ServerSession.h"

namespace lumora::manager {

AnalysisWindow::AnalysisWindow(ServerSession& session, std::string filter, QWidget* parent)
    : QDialog(parent), session_(session), filter_(std::move(filter)) {
  setWindowTitle(kAnalysisTitle);
  resize(760, 480);
  auto* layout = new QVBoxLayout(this);
  lblSummary_ = new QLabel(this);
  lblSummary_->setObjectName("lblSummary");
  layout->addWidget(lblSummary_);
  chartView_ = new QChartView(new QChart(), this);
  chartView_->setRenderHint(QPainter::Antialiasing);
  layout->addWidget(chartView_, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Закрыть", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

QChart* AnalysisWindow::chart() const { return chartView_->chart(); }

QString AnalysisWindow::summary() const { return lblSummary_->text(); }

bool AnalysisWindow::load() {
  protocol::ActionReply reply;
  // When the command fails, figures_ and the chart keep what they had.
  if (!session_.sendCommand("analys", "select", filter_, -1, reply)) return false;
  // Names of the bases; without them the chart names bases by their ids.
  session_.refreshList("bases");
  std::vector<BaseFacility> figures;
  // The figures are read into a local vector first, so a damaged payload leaves the previous
  // figures_ and chart in place.
  if (!readBaseFacility(reply.payload, session_.caches.bases, figures)) {
    session_.prompts().error(kBadPayload);
    return false;
  }
  figures_ = std::move(figures);
  showFigures();
  return true;
}

void AnalysisWindow::showFigures() {
  auto* chart = new QChart();
  chart->setTitle("Доля набранных баллов по базам вопросов, %");
  chart->legend()->hide();
  // With no figures the chart keeps only its title, and the summary shows kNoGradedWork.
  if (figures_.empty()) {
    lblSummary_->setText(kNoGradedWork);
  } else {
    // The total is summed from points rather than averaged from facilities, so bigger bases weigh
    // more: bases at 3 of 4 and 1 of 6 give 4 of 10 = 40.0 %, not the mean 45.8 %.
    std::int64_t right = 0, count = 0;
    for (const BaseFacility& f : figures_) {
      right += f.right;
      count += f.count;
    }
    lblSummary_->setText(QString("Баз вопросов: %1. Набрано %2 из %3 баллов (%4 %).")
                             .arg(figures_.size())
                             .arg(right)
                             .arg(count)
                             .arg(count > 0 ? 100.0 * static_cast<double>(right) / static_cast<double>(count) : 0.0,
                                  0, 'f', 1));
    // Bar values are percentages to match the 0–100 axis, and labels show three significant
    // digits, so a facility of 0.6667 appears as 66.7.
    auto* set = new QBarSet("Решаемость, %");
    QStringList names;
    // The first base on top, as a list reads.
    for (auto it = figures_.rbegin(); it != figures_.rend(); ++it) {
      *set << 100.0 * it->facility;
      names << QString::fromStdString(it->name);
    }
    auto* series = new QHorizontalBarSeries();
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsFormat("@value");
    series->setLabelsPrecision(3);
    chart->addSeries(series);
    auto* bases = new QBarCategoryAxis();
    bases->append(names);
    chart->addAxis(bases, Qt::AlignLeft);
    series->attachAxis(bases);
    auto* percent = new QValueAxis();
    percent->setRange(0, 100);
    percent->setLabelFormat("%d");
    chart->addAxis(percent, Qt::AlignBottom);
    series->attachAxis(percent);
  }
  // setChart takes the new chart but gives the old one back rather than deleting it, so it is
  // deleted here after the swap.
  QChart* old = chartView_->chart();
  chartView_->setChart(chart);
  delete old;
}

}  // namespace lumora::manager
