// kvxConverter: the wizard window, or the command line for --convert,
// --analyse, --help and --version (which need no display).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

#include "converter/CommandLine.h"
#include "converter/wizard/ConverterWizard.h"
#include "converter/wizard/WizardArguments.h"
#include "converter/wizard/WizardPrompts.h"

namespace {

// The offscreen platform is set before the QGuiApplication is made, since the platform is chosen
// when the application object is constructed. Only critical and fatal Qt messages reach stderr,
// with the program's prefix; the handler prints nothing for the others.
int RunWithoutWindow(int argc, char** argv) {
  // The command line shows no window; Qt is the document model here.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "kvxConverter: Qt: %s\n", qPrintable(text));
  });
  QGuiApplication app(argc, argv);
  return lumora::converter::RunCommandLine(app.arguments());
}

}  // namespace

// Arguments are read as local 8-bit text before any Qt application exists, because which kind of
// application to make depends on them.
int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (lumora::converter::WantsCommandLine(arguments)) return RunWithoutWindow(argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Конвертер заданий KVX"));
  using namespace lumora::converter;
  QFile standardInput;
  standardInput.open(stdin, QIODevice::ReadOnly);
  WizardArguments options;
  QString error;
  // The parser is also given standard input. On failure the error is printed and the program exits
  // with 1.
  if (!ParseWizardArguments(app.arguments(), QCoreApplication::applicationDirPath(), standardInput, options, error)) {
    std::fprintf(stderr, "kvxConverter: %s\n", qPrintable(error));
    return 1;
  }
  WizardPrompts prompts;
  ConverterWizard window(prompts, QDir(options.programDir).filePath(QStringLiteral("langs.ini")));
  // When start returns false, the program ends with 0 and the window is never shown.
  if (!window.start(options.baseFile, options.password)) return 0;
  window.show();
  return app.exec();
}
