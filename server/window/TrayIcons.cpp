/*
 * Draws the status icons in code with QPainter. TrayIconImage paints one transparent square image
 * at a given pixel size, and TrayIcon collects five such images into one QIcon so Qt can pick the
 * closest size. Both states share the same cabinet; only the lamp's colours and its white mark
 * depend on the index.
 */
#include "server/window/TrayIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QRadialGradient>

QImage TrayIconImage(int index, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Work on a 16-unit grid so every size shows the same picture.
  p.scale(size / 16.0, size / 16.0);

  // The cabinet: two stacked units with drive slots.
  QLinearGradient body(0, 0, 0, 16);
  body.setColorAt(0, QColor(0x6a, 0x7d, 0x93));
  body.setColorAt(1, QColor(0x2c, 0x3a, 0x4b));
  p.setPen(QPen(QColor(0x1b, 0x24, 0x30), 0.8));
  p.setBrush(body);
  // Each unit is 6.4 high; the first ends at 7.3 and the second starts at 7.9, leaving a 0.6-unit
  // gap between them.
  p.drawRoundedRect(QRectF(1.4, 0.9, 9.2, 6.4), 1.2, 1.2);
  p.drawRoundedRect(QRectF(1.4, 7.9, 9.2, 6.4), 1.2, 1.2);
  p.setPen(QPen(QColor(0xd8, 0xe2, 0xec), 1.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3.2, 4.1), QPointF(7.4, 4.1));
  p.drawLine(QPointF(3.2, 11.1), QPointF(7.4, 11.1));

  // The lamp over the lower right corner, readable even at 16 pixels.
  const bool running = index == kIconRunning;
  // Only kIconRunning gets the green lamp; any other index, including out-of-range values, is
  // drawn red.
  const QColor lit = running ? QColor(0x2e, 0xcc, 0x40) : QColor(0xe0, 0x33, 0x2b);
  const QColor dark = running ? QColor(0x13, 0x6f, 0x22) : QColor(0x86, 0x14, 0x10);
  QRadialGradient lamp(QPointF(10.6, 9.6), 6.0);
  lamp.setColorAt(0, lit.lighter(130));
  lamp.setColorAt(1, dark);
  p.setPen(QPen(QColor(0xff, 0xff, 0xff), 1.0));
  p.setBrush(lamp);
  // The disc spans 6.5 to 15.5 on the grid, so it covers the cabinet's lower right corner and
  // stays inside the 16-unit square.
  const QRectF disc(6.5, 6.5, 9.0, 9.0);
  p.drawEllipse(disc);

  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  if (running) {
    QPolygonF play;
    play << QPointF(9.6, 8.6) << QPointF(13.3, 11.0) << QPointF(9.6, 13.4);
    p.drawPolygon(play);
  } else {
    // The stop square runs from 9.1 to 12.9, centred on the disc's centre at 11.
    p.drawRect(QRectF(9.1, 9.1, 3.8, 3.8));
  }
  p.end();
  return image;
}

QIcon TrayIcon(int index) {
  QIcon icon;
  // Each size is painted separately, not scaled from one image.
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(TrayIconImage(index, size)));
  return icon;
}
