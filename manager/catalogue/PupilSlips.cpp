#include "manager/catalogue/PupilSlips.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora::manager {

namespace {

constexpr int kColumns = 2;
constexpr int kRows = 8;
constexpr int kResolution = 300;   // dots per inch of the PDF's drawing
constexpr double kMarginMm = 10.0;

QPageLayout slipPage() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
}

// One slip inside its box: a name of up to two lines, then the class, the
// address and the password, each cut short rather than spilling out.
void drawSlip(QPainter& painter, const QRectF& box, const PupilSlip& slip, const QString& address) {
  const double pad = box.height() * 0.08;
  const QRectF inner = box.adjusted(pad, pad, -pad, -pad);
  QFont plain("DejaVu Sans");
  plain.setPointSizeF(10);
  QFont bold = plain;
  bold.setBold(true);
  bold.setPointSizeF(11);
  QFont mono("DejaVu Sans Mono");
  mono.setBold(true);
  mono.setPointSizeF(14);

  double y = inner.top();
  auto line = [&](const QFont& font, const QString& text) {
    painter.setFont(font);
    const QFontMetricsF metrics(font, painter.device());
    painter.drawText(QPointF(inner.left(), y + metrics.ascent()),
                     metrics.elidedText(text, Qt::ElideRight, inner.width()));
    y += metrics.lineSpacing();
  };

  // The name wraps once; what does not fit in two lines is elided.
  painter.setFont(bold);
  const QFontMetricsF nameMetrics(bold, painter.device());
  QString first = slip.name, second;
  if (nameMetrics.horizontalAdvance(first) > inner.width()) {
    int cut = static_cast<int>(first.size());
    while (cut > 0 && nameMetrics.horizontalAdvance(first.left(cut)) > inner.width()) --cut;
    const int space = static_cast<int>(first.left(cut + 1).lastIndexOf(' '));
    if (space > 0) cut = space;
    second = first.mid(cut).trimmed();
    first = first.left(cut).trimmed();
  }
  line(bold, first);
  if (!second.isEmpty()) line(bold, second);
  else y += nameMetrics.lineSpacing();
  line(plain, "Класс: " + slip.className);
  line(plain, "Адрес: " + address);
  painter.setFont(plain);
  const QFontMetricsF plainMetrics(plain, painter.device());
  const QString label = "Пароль: ";
  const QFontMetricsF monoMetrics(mono, painter.device());
  const double base = y + monoMetrics.ascent();
  painter.drawText(QPointF(inner.left(), base), label);
  painter.setFont(mono);
  painter.drawText(QPointF(inner.left() + plainMetrics.horizontalAdvance(label), base), slip.password);
}

// A dashed frame to cut along; neighbours share their edges.
void drawCutFrame(QPainter& painter, const QRectF& box) {
  QPen pen(Qt::gray);
  pen.setStyle(Qt::DashLine);
  pen.setWidthF(2);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(box);
  painter.setPen(Qt::black);
}

}  // namespace

QStringList pupilAddressesFrom(const std::string& reply) {
  std::string_view text = reply;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  QStringList addresses;
  if (!doc.is_object() || !doc.contains("addresses") || !doc["addresses"].is_array()) return addresses;
  for (const nlohmann::json& a : doc["addresses"]) {
    if (!a.is_string()) continue;
    const QString address = QString::fromStdString(a.get<std::string>()).trimmed();
    // Only web addresses go on a slip: anything else would mislead pupils.
    if ((address.startsWith("http://") || address.startsWith("https://")) && !addresses.contains(address))
      addresses << address;
  }
  return addresses;
}

int slipsPerPage() { return kColumns * kRows; }

bool writeSlipsPdf(const QString& fileName, const QVector<PupilSlip>& slips, const QString& serverAddress,
                   QString& error) {
  // Written aside and renamed, so a failed run leaves no half a file.
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) {
    error = "Не удалось записать файл " + fileName + ": " + file.errorString();
    return false;
  }
  {
    QPdfWriter pdf(&file);
    pdf.setResolution(kResolution);
    pdf.setPageLayout(slipPage());
    pdf.setTitle("Пароли учащихся");
    pdf.setCreator("kvxManager");
    QPainter painter(&pdf);
    if (!painter.isActive()) {
      error = "Не удалось записать файл " + fileName;
      file.cancelWriting();
      return false;
    }
    // The painter's origin is the top left corner inside the margins.
    const QRectF area(QPointF(0, 0), QSizeF(slipPage().paintRectPixels(kResolution).size()));
    const double w = area.width() / kColumns, h = area.height() / kRows;
    const int perPage = slipsPerPage();
    for (int i = 0; i < slips.size(); ++i) {
      const int onPage = i % perPage;
      if (i > 0 && onPage == 0) pdf.newPage();
      const QRectF box(area.left() + (onPage % kColumns) * w, area.top() + (onPage / kColumns) * h, w, h);
      drawCutFrame(painter, box);
      drawSlip(painter, box, slips[i], serverAddress);
    }
    painter.end();
  }
  if (!file.commit()) {
    error = "Не удалось записать файл " + fileName + ": " + file.errorString();
    return false;
  }
  return true;
}

}  // namespace lumora::manager
