#pragma once
// The server's status icons, drawn at run time so that no picture files
// ship with the program. Index 0 means running, 1 stopped or failed.
#include <QIcon>
#include <QImage>

enum TrayIconIndex { kIconRunning = 0, kIconStopped = 1 };

// A server cabinet with a status lamp: green with a "play" mark while
// serving, red with a "stop" mark otherwise. Sizes 16, 24, 32, 48 and 64.
QIcon TrayIcon(int index);

// One size of the same picture (for comparisons and the window icon).
QImage TrayIconImage(int index, int size);
