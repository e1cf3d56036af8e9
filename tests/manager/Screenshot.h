#pragma once
// Offscreen grabs of the manager's windows into <build>/artifacts, for
// looking at what a test drove the window to.
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

namespace lumora::test {

// settleMs lets posted layout (tool bars, charts) happen first; 0 grabs at
// once, while a long job is still showing its progress.
inline void saveScreenshot(QWidget& widget, const QString& name, int settleMs = 50) {
  QDir().mkpath(LUMORA_BINARY_DIR "/artifacts");
  if (settleMs > 0) QTest::qWait(settleMs);
  widget.grab().save(QString(LUMORA_BINARY_DIR "/artifacts/") + name + ".png");
}

// A screen of the given size with the windows drawn where they stand, the
// last on top: what the administrator would see, message boxes included.
inline void saveScreen(const QString& name, const QSize& screen, std::initializer_list<QWidget*> windows) {
  QDir().mkpath(LUMORA_BINARY_DIR "/artifacts");
  QPixmap canvas(screen);
  canvas.fill(QColor(0x3a, 0x4a, 0x5a));
  QPainter painter(&canvas);
  for (QWidget* w : windows) {
    if (!w || !w->isVisible()) continue;
    // Offscreen windows keep no frame: a thin border shows their edges.
    const QRect frame = w->frameGeometry();
    painter.drawPixmap(w->geometry().topLeft(), w->grab());
    painter.setPen(QColor(0x20, 0x20, 0x20));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
  }
  painter.end();
  canvas.save(QString(LUMORA_BINARY_DIR "/artifacts/") + name + ".png");
}

}  // namespace lumora::test
