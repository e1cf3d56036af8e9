// kvxConverter: starts the command line (the wizard window comes later).
#include <QGuiApplication>

#include <cstdio>

#include "converter/CommandLine.h"

int main(int argc, char** argv) {
  // The command line shows no window; Qt is the document model here.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "kvxConverter: Qt: %s\n", qPrintable(text));
  });
  QGuiApplication app(argc, argv);
  return lumora::converter::RunCommandLine(app.arguments());
}
