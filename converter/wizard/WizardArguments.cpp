/*
 * Reads the wizard's command line into a WizardArguments and tells beforehand whether the
 * window-less mode is wanted. The base file and an optional password come as positional arguments.
 * --password-file or --password-stdin can give the password from a first line instead, and at most
 * one of these three sources may be used. Each refusal returns false with a Russian message in
 * error.
 */
#include "converter/wizard/WizardArguments.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QIODevice>

namespace lumora::converter {

namespace {

// Strips every trailing CR and LF, so a line from a Windows file or one typed with Enter gives
// just the password, read as UTF-8.
QString FirstLine(QByteArray line) {
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return QString::fromUtf8(line);
}

}  // namespace

bool WantsCommandLine(const QStringList& arguments) {
  for (const QString& a : arguments.mid(1)) {
    QString name = a;
    while (name.startsWith(QLatin1Char('-'))) name.remove(0, 1);
    // An argument with no leading dash, such as the base file, is passed over.
    if (name == a) continue;
    // Any number of dashes is accepted and a value is cut off, so "--convert=x", "-h" and
    // "---help" all match.
    name = name.section(QLatin1Char('='), 0, 0);
    for (const char* mode : {"convert", "analyse", "help", "version", "h", "v"})
      if (name == QLatin1String(mode)) return true;
  }
  return false;
}

bool ParseWizardArguments(const QStringList& arguments, const QString& defaultProgramDir, QIODevice& standardInput,
                          WizardArguments& result, QString& error) {
  QCommandLineParser parser;
  // A single-dash word such as -root is then a long option, not a cluster of one-letter ones.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption passwordFile(QStringLiteral("password-file"), {}, QStringLiteral("file"));
  const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"));
  const QCommandLineOption root(QStringLiteral("root"), {}, QStringLiteral("dir"));
  parser.addOptions({passwordFile, passwordStdin, root});
  if (!parser.parse(arguments)) {
    error = parser.errorText();
    return false;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 2) {
    error = QStringLiteral("лишние аргументы: ожидаются файл базы и, может быть, ее пароль");
    return false;
  }
  // Example: "base.jsc pw --password-stdin" counts two sources and is refused.
  const int passwordSources = (positional.size() == 2 ? 1 : 0) + (parser.isSet(passwordFile) ? 1 : 0) +
                              (parser.isSet(passwordStdin) ? 1 : 0);
  if (passwordSources > 1) {
    error = QStringLiteral("пароль базы указан несколько раз");
    return false;
  }
  result = {};
  // --root R sets the program folder to R/bin.
  result.programDir = parser.isSet(root) ? QDir(parser.value(root)).filePath(QStringLiteral("bin")) : defaultProgramDir;
  if (!positional.isEmpty()) result.baseFile = positional.at(0);
  if (positional.size() == 2) result.password = positional.at(1);
  // With two positional arguments baseFile is always set, so only the option forms can reach this
  // refusal.
  if (passwordSources == 1 && result.baseFile.isEmpty()) {
    error = QStringLiteral("пароль указан, а файл базы нет");
    return false;
  }
  if (parser.isSet(passwordFile)) {
    QFile file(parser.value(passwordFile));
    if (!file.open(QIODevice::ReadOnly)) {
      error = QStringLiteral("Не удалось прочитать файл пароля %1").arg(QDir::toNativeSeparators(file.fileName()));
      return false;
    }
    // Only the first line is taken. An empty file gives an empty password.
    result.password = FirstLine(file.readLine());
  } else if (parser.isSet(passwordStdin)) {
    result.password = FirstLine(standardInput.readLine());
  }
  return true;
}

}  // namespace lumora::converter
