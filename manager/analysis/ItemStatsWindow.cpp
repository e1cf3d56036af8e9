/*
 * Shows per-question statistics of one chosen test over the filtered results: a sortable table, a
 * bar chart of facility and discrimination, and an export of the table to an .xlsx workbook.
 * prepare() fills the test chooser from the session's tests list. The Show button then calls
 * load(), which sends "analys"/"items" with the filter and the chosen test id, fills model_ from
 * the whole payload, sizes the columns, writes the summary and rebuilds the chart. The table sees
 * model_ only through proxy_, so sorting changes just the order shown. exportTo() walks proxy_'s
 * rows and maps each back to model_, so the file keeps that order.
 */
#include "manager/analysis/ItemStatsWindow.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QValueAxis>
#include <QVBoxLayout>
#include <set>

#include "manager/analysis/AnalysisFigures.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/RowLists.h"
#include "manager/connection/ServerSession.h"
#include "manager/export/SpreadsheetExport.h"
#include "records/JsonRows.h"

namespace lumora::manager {

ItemStatsWindow::ItemStatsWindow(ServerSession& session, std::string filter, QWidget* parent)
    : QDialog(parent), session_(session), filter_(std::move(filter)) {
  setWindowTitle(kItemStatsTitle);
  resize(1100, 760);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  top->addWidget(new QLabel("Тест:", this));
  cmbTest = new QComboBox(this);
  cmbTest->setObjectName("cmbTest");
  cmbTest->setMinimumWidth(300);
  top->addWidget(cmbTest, 1);
  btnShow = new QPushButton("Показать", this);
  btnShow->setObjectName("btnShow");
  top->addWidget(btnShow);
  btnExcel = new QPushButton("Сохранить в MS Excel", this);
  btnExcel->setObjectName("btnExcel");
  btnExcel->setEnabled(false);
  top->addWidget(btnExcel);
  layout->addLayout(top);
  lblSummary_ = new QLabel(this);
  lblSummary_->setWordWrap(true);
  layout->addWidget(lblSummary_);

  auto* split = new QSplitter(Qt::Vertical, this);
  // proxy_ sorts by the model's SortRole rather than by the shown text.
  proxy_.setSourceModel(&model_);
  proxy_.setSortRole(ReplyTableModel::SortRole);
  tblItems_ = new QTableView(split);
  tblItems_->setModel(&proxy_);
  tblItems_->setSortingEnabled(true);
  // An indicator of -1 leaves the rows in the server's order until a header is clicked.
  tblItems_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  tblItems_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblItems_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblItems_->setWordWrap(false);
  chartView_ = new QChartView(new QChart(), split);
  chartView_->setRenderHint(QPainter::Antialiasing);
  split->addWidget(tblItems_);
  split->addWidget(chartView_);
  split->setSizes({340, 400});
  layout->addWidget(split, 1);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Закрыть", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(btnShow, &QPushButton::clicked, this, [this] { load(); });
  connect(btnExcel, &QPushButton::clicked, this, &ItemStatsWindow::exportAsked);
}

QChart* ItemStatsWindow::chart() const { return chartView_->chart(); }

std::int64_t ItemStatsWindow::chosenTest() const {
  // Gives -1 when the chooser is empty or nothing is chosen, and load() then asks nothing.
  return cmbTest->currentIndex() < 0 ? -1 : cmbTest->currentData().toLongLong();
}

bool ItemStatsWindow::prepare(const std::string& testName) {
  if (!session_.refreshList("tests")) return false;
  cmbTest->clear();
  // Each item carries its test id as item data, which chosenTest() reads back.
  for (const ChooserItem& item : chooserItems(session_.caches.tests, "<subject>"))
    cmbTest->addItem(item.text, QVariant::fromValue<qlonglong>(item.id));
  // An empty or unknown name matches no item, and the first test stays chosen as adding it to the
  // empty chooser made it.
  const int named = cmbTest->findText(QString::fromStdString(testName));
  if (named >= 0) cmbTest->setCurrentIndex(named);
  return true;
}

bool ItemStatsWindow::load() {
  const std::int64_t test = chosenTest();
  if (test < 0) return false;
  protocol::ActionReply reply;
  if (!session_.sendCommand("analys", "items", filter_, test, reply)) return false;
  // A reply of any other kind ends the load with no message, and the old table stays.
  if (reply.record.dType != "table") return false;
  // The whole payload: a long statistics line must not be cut.
  TDataInfo record = reply.record;
  record.data = reply.payload;
  // Only BadPayload is treated as a failure here; any other fill result goes on to sizing and
  // display.
  const ReplyTableModel::FillResult result = model_.fill(record);
  if (result == ReplyTableModel::FillResult::BadPayload) {
    session_.prompts().error(kBadPayload);
    return false;
  }
  // The widths come from the column descriptions the reply carried.
  for (int c = 0; c < static_cast<int>(model_.columns().size()); ++c)
    tblItems_->setColumnWidth(c, model_.columns()[c].width);
  int marked = 0;
  // A question counts as marked when its "mark" cell is not empty.
  for (int i = 0; i < model_.dataRows(); ++i) marked += model_.value(i, "mark").empty() ? 0 : 1;
  lblSummary_->setText(model_.dataRows() == 0
                           ? QString("Нет проверенных работ по этому тесту")
                           : QString("Вопросов: %1, из них отмечено: %2. Решаемость — доля работ с полным баллом за "
                                     "вопрос; различение — решаемость у лучших 27 % работ минус у худших 27 %.")
                                 .arg(model_.dataRows())
                                 .arg(marked));
  showChart();
  // Export stays disabled for an empty result, so only a table with rows can be saved.
  btnExcel->setEnabled(model_.dataRows() > 0);
  return true;
}

bool ItemStatsWindow::exportTo(const QString& target, QString& error) const {
  QStringList headers;
  for (const TColumnInfo& c : model_.columns()) headers << QString::fromStdString(c.capt);
  // Counts and shares go out as numbers, so the spreadsheet can sort and sum.
  static const std::set<std::string> numeric = {"answered", "facility", "discrimination", "skipped"};
  std::vector<std::vector<QVariant>> rows;
  // No rows are written when the model has no data rows, whatever proxy_ reports, so only the
  // headers go to writeTableXlsx.
  for (int r = 0; r < proxy_.rowCount() && model_.dataRows() > 0; ++r) {
    // Row r as shown is mapped back to the model's row, so the file follows the current sort.
    const int source = proxy_.mapToSource(proxy_.index(r, 0)).row();
    std::vector<QVariant> row;
    for (int c = 0; c < static_cast<int>(model_.columns().size()); ++c) {
      const std::string& field = model_.columns()[c].field;
      const QString shown = model_.index(source, c).data().toString();
      bool ok = false;
      // Only the listed fields and "num" are parsed. A cell such as "0.67" goes out as the number
      // 0.67 and an empty cell as an empty value. Any other text, including a damaged number, goes
      // out as the text itself.
      const double number = numeric.count(field) || field == "num" ? cellNumber(shown.toStdString(), &ok) : 0.0;
      if (ok) row.emplace_back(number);
      else if (shown.isEmpty()) row.emplace_back();
      else row.emplace_back(shown);
    }
    rows.push_back(std::move(row));
  }
  return writeTableXlsx(target, kItemStatsTitle, headers, rows, error);
}

void ItemStatsWindow::exportAsked() {
  const QString target =
      QFileDialog::getSaveFileName(this, "Сохранить в MS Excel", cmbTest->currentText() + ".xlsx",
                                   "Книга Excel (*.xlsx)");
  // A cancelled save dialog gives an empty name, and nothing is written.
  if (target.isEmpty()) return;
  QString error;
  const Prompts::Asking asking(session_.prompts(), this);
  if (!exportTo(target, error)) session_.prompts().error(error);
}

void ItemStatsWindow::showChart() {
  auto* chart = new QChart();
  chart->setTitle("Решаемость и различение по вопросам");
  auto* facility = new QBarSet("Решаемость");
  auto* discrimination = new QBarSet("Различение");
  QStringList numbers;
  // Bars are numbered by model row, in the server's order rather than the table's sort, and a
  // damaged cell plots as 0.
  for (int i = 0; i < model_.dataRows(); ++i) {
    *facility << cellNumber(model_.value(i, "facility"));
    *discrimination << cellNumber(model_.value(i, "discrimination"));
    numbers << QString::number(i + 1);
  }
  auto* series = new QBarSeries();
  series->append(facility);
  series->append(discrimination);
  chart->addSeries(series);
  auto* axisX = new QBarCategoryAxis();
  axisX->append(numbers);
  axisX->setTitleText("Вопрос (№ п/п)");
  chart->addAxis(axisX, Qt::AlignBottom);
  series->attachAxis(axisX);
  auto* axisY = new QValueAxis();
  // Facility is a share from 0 to 1, and discrimination, a difference of two facilities, can be
  // negative, so the axis spans −1..1. Five ticks give steps of 0.5.
  axisY->setRange(-1, 1);
  axisY->setTickCount(5);
  axisY->setLabelFormat("%.1f");
  chart->addAxis(axisY, Qt::AlignLeft);
  series->attachAxis(axisY);
  chart->legend()->setAlignment(Qt::AlignBottom);
  // The view does not delete the chart it is given back, so the old one is deleted after the swap.
  QChart* old = chartView_->chart();
  chartView_->setChart(chart);
  delete old;
}

}  // namespace lumora::manager
