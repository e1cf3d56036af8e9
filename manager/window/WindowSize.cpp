/*
 * Works out the window's opening size from the remembered one, the default and the screen's free
 * area, and writes the size and the maximized state back to QSettings.
 */
#include "manager/window/WindowSize.h"

#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace lumora::manager {

namespace {
constexpr const char* kSizeKey = "window/size";
constexpr const char* kMaximizedKey = "window/maximized";
}  // namespace

QSize startSize(const QSize& remembered, const QSize& available) {
  // With no saved size and an 800×560 free area, the default 1024×700 is bounded to 800×560.
  QSize size = remembered.isValid() && !remembered.isEmpty() ? remembered : kDefaultWindowSize;
  if (available.isValid() && !available.isEmpty()) size = size.boundedTo(available);
  return size;
}

void restoreWindowSize(QWidget& window, QSettings& settings) {
  const QScreen* screen = window.screen();
  const QSize available = screen ? screen->availableGeometry().size() : QSize();
  // The frame (title bar, borders) takes some of the free area too.
  const QSize frame = window.frameGeometry().size() - window.geometry().size();
  const QSize size = startSize(settings.value(kSizeKey).toSize(), available - frame);
  // The window never opens smaller than its own minimum size, even on a tiny screen.
  window.resize(size.expandedTo(window.minimumSize()));
  if (settings.value(kMaximizedKey, false).toBool()) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void rememberWindowSize(const QWidget& window, QSettings& settings) {
  settings.setValue(kMaximizedKey, window.isMaximized());
  // A maximized window leaves its last normal size stored, so un-maximizing after a restart
  // returns to it.
  if (!window.isMaximized()) settings.setValue(kSizeKey, window.size());
}

}  // namespace lumora::manager
