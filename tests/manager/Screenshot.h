#pragma once
// Offscreen grabs of the manager's windows into <build>/artifacts, for
// looking at what a test drove the window to.
#include <QDir>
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

}  // namespace lumora::test
