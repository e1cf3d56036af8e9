#pragma once
// The size the main window opens at: the one the administrator left it at,
// else a comfortable default, and never more than the screen's free area
// (a school's 800×600 projector included).
#include <QSize>

class QSettings;
class QWidget;

namespace lumora::manager {

inline constexpr QSize kDefaultWindowSize{1024, 700};

// remembered may be invalid (first start); available is the screen's area
// without task bars.
QSize startSize(const QSize& remembered, const QSize& available);

// Sizes window from settings and its screen; keeps its size there again.
void restoreWindowSize(QWidget& window, QSettings& settings);
void rememberWindowSize(const QWidget& window, QSettings& settings);

}  // namespace lumora::manager
