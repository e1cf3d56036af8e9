/*
 * Runs kvxConverter's batch modes from the command line. It refuses a password given as an
 * argument, parses the options with QCommandLineParser, fills BatchOptions and passes them to
 * ConvertDocuments, then writes the report and returns the outcome's exit code. In convert mode
 * the base password comes from a file or from standard input, and on a Unix terminal it is typed
 * with echo off. The password prompt and progress lines go to stderr only when stderr is a
 * terminal, so redirected output holds just the report.
 */
#include "converter/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

#include "converter/BatchConversion.h"

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace lumora::converter {

namespace {

// Printed for --help and appended to parse and mode errors; the bytes are UTF-8 and go through
// QString::fromUtf8 before printing.
const char* const kHelp =
    "Использование:\n"
    "  kvxConverter [БАЗА.packbase [ПАРОЛЬ]] [--password-file ФАЙЛ | --password-stdin] [--root ПАПКА]\n"
    "               окно мастера; база из файла открывается для правки\n"
    "  kvxConverter --convert ДОКУМЕНТ... --out ПАПКА --subject ПРЕДМЕТ --theme ТЕМА\n"
    "               [--author АВТОР] [--password-file ФАЙЛ] [--report ФАЙЛ] [--strict]\n"
    "               [--mark-bold] [--overwrite]\n"
    "  kvxConverter --analyse ДОКУМЕНТ\n"
    "  kvxConverter --help | --version\n"
    "\n"
    "  --convert        превратить документы (.doc .docx .rtf .odt .txt) в базы заданий:\n"
    "                   для каждого документа ПАПКА/<имя документа>.packbase\n"
    "  --analyse        только разобрать документ и показать, какие задания найдены\n"
    "  --password-file  пароль базы: первая строка файла (\"-\" - стандартный ввод);\n"
    "                   без этого параметра пароль читается со стандартного ввода.\n"
    "                   В командной строке пароль для --convert не принимается\n"
    "  --report         записать отчет в файл (иначе он выводится на экран)\n"
    "  --strict         не записывать базу документа, в котором есть нераспознанные\n"
    "                   задания, и завершиться с кодом 2; без пароля базы не работать\n"
    "  --mark-bold      где верный вариант не отмечен \"*\", верным считать вариант,\n"
    "                   выделенный жирным шрифтом, курсивом, подчёркиванием или цветом\n"
    "                   (такое выделение в любом случае убирается: ученик его не видит)\n"
    "  --overwrite      заменять уже существующие файлы .packbase (без этого параметра\n"
    "                   документ, для которого файл уже есть, не обрабатывается)\n"
    "\n"
    "Коды завершения: 0 - все документы обработаны; 1 - ошибка входных данных или\n"
    "импорта; 2 - нераспознанные задания при --strict.\n";

// Writes the text as UTF-8 bytes straight to the C stream and flushes it, so a prompt shows before
// getline blocks and lines on stdout and stderr keep their order.
void Print(std::FILE* to, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
  std::fflush(to);
}

// True only on Unix when the stream is a terminal; elsewhere always false, which turns off the
// password prompt, the echo hiding and the progress lines.
bool IsTerminal(std::FILE* f) {
#ifdef Q_OS_UNIX
  return ::isatty(::fileno(f)) != 0;
#else
  (void)f;
  return false;
#endif
}

// One line of standard input; typed without echo on a terminal.
QString ReadPasswordLine() {
  const bool terminal = IsTerminal(stdin);
#ifdef Q_OS_UNIX
  termios saved{};
  // Echo is switched off only on a terminal. The saved settings are restored after the line is
  // read, and a newline is printed because the typed Enter was not echoed.
  if (terminal) {
    Print(stderr, QStringLiteral("Пароль базы: "));
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
#endif
  std::string line;
  std::getline(std::cin, line);
#ifdef Q_OS_UNIX
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    Print(stderr, QStringLiteral("\n"));
  }
#endif
  // A trailing carriage return from a CRLF line is dropped, so "secret\r\n" gives "secret". Empty
  // input or end of file gives an empty password, which the caller treats as no password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QString::fromStdString(line);
}

// Fills password from the first line of file, or from standard input when file is empty or "-". It
// returns false with an error only when the file cannot be opened. Example: a file holding
// "abc\r\nmore" yields "abc"; an empty file yields an empty password and true.
bool ReadPassword(const QString& file, QString& password, QString& error) {
  if (file.isEmpty() || file == QLatin1String("-")) {
    password = ReadPasswordLine();
    return true;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Не удалось прочитать файл пароля %1").arg(QDir::toNativeSeparators(file));
    return false;
  }
  QByteArray line = f.readLine();
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  password = QString::fromUtf8(line);
  return true;
}

// Prints the message to stderr after the program's prefix and returns exit code 1, so a caller can
// end with return Fail(...).
int Fail(const QString& message) {
  Print(stderr, QStringLiteral("kvxConverter: ") + message + QLatin1Char('\n'));
  return 1;
}

}  // namespace

int RunCommandLine(const QStringList& arguments) {
  // Checked by hand on every argument after the program name, before parsing. A password on the
  // command line is therefore refused with its own message in every mode, even next to --help.
  // Both "--password x" and "--password=x" are caught.
  for (const QString& a : arguments.mid(1))
    if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password=")))
      return Fail(QStringLiteral("пароль в командной строке не принимается (его видят другие пользователи "
                                 "компьютера): используйте --password-file или стандартный ввод"));

  QCommandLineParser parser;
  // Single-dash words are read as long options, so "-convert" works like "--convert".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption convert(QStringLiteral("convert"));
  const QCommandLineOption analyse(QStringLiteral("analyse"));
  const QCommandLineOption out(QStringLiteral("out"), {}, QStringLiteral("dir"));
  const QCommandLineOption subject(QStringLiteral("subject"), {}, QStringLiteral("text"));
  const QCommandLineOption theme(QStringLiteral("theme"), {}, QStringLiteral("text"));
  const QCommandLineOption author(QStringLiteral("author"), {}, QStringLiteral("text"));
  const QCommandLineOption passwordFile(QStringLiteral("password-file"), {}, QStringLiteral("file"));
  const QCommandLineOption report(QStringLiteral("report"), {}, QStringLiteral("file"));
  const QCommandLineOption strict(QStringLiteral("strict"));
  const QCommandLineOption markBold(QStringLiteral("mark-bold"));
  const QCommandLineOption overwrite(QStringLiteral("overwrite"));
  const QCommandLineOption help(QStringLiteral("help"));
  const QCommandLineOption version(QStringLiteral("version"));
  parser.addOptions({convert, analyse, out, subject, theme, author, passwordFile, report, strict, markBold, overwrite,
                     help, version});
  // An unknown option or a missing option value fails with the parser's message followed by the
  // help, giving exit code 1.
  if (!parser.parse(arguments)) return Fail(parser.errorText() + QStringLiteral("\n\n") + QString::fromUtf8(kHelp));
  if (parser.isSet(help)) {
    Print(stdout, QString::fromUtf8(kHelp));
    return 0;
  }
  if (parser.isSet(version)) {
    Print(stdout, QStringLiteral("kvxConverter %1\n").arg(QStringLiteral(LUMORA_VERSION)));
    return 0;
  }
  const QStringList inputs = parser.positionalArguments();
  // Equal flags mean both modes or neither, and both are refused.
  if (parser.isSet(convert) == parser.isSet(analyse))
    return Fail(QStringLiteral("укажите один режим: --convert или --analyse\n\n") +
                QString::fromUtf8(kHelp));

  BatchOptions options;
  options.inputs = inputs;
  options.strict = parser.isSet(strict);
  options.markEmphasis = parser.isSet(markBold);
  options.overwrite = parser.isSet(overwrite);
  if (parser.isSet(analyse)) {
    // Analyse mode takes exactly one document and ignores --out, --subject, --theme, --author and
    // the password.
    if (inputs.size() != 1) return Fail(QStringLiteral("--analyse разбирает ровно один документ"));
    options.analyseOnly = true;
  } else {
    if (inputs.isEmpty()) return Fail(QStringLiteral("не указаны документы"));
    options.outFolder = parser.value(out);
    options.subject = parser.value(subject).trimmed();
    options.theme = parser.value(theme).trimmed();
    options.author = parser.value(author).trimmed();
    if (options.outFolder.isEmpty()) return Fail(QStringLiteral("не указана папка --out"));
    if (options.subject.isEmpty() || options.theme.isEmpty())
      return Fail(QStringLiteral("предмет (--subject) и тема (--theme) обязательны"));
    // The output folder is created before the password is read, so a folder that cannot be made
    // fails without asking for a password.
    if (!QDir().mkpath(options.outFolder))
      return Fail(QStringLiteral("не удалось создать папку %1").arg(QDir::toNativeSeparators(options.outFolder)));
    QString error;
    if (!ReadPassword(parser.value(passwordFile), options.password, error)) return Fail(error);
    // With an empty password, --strict stops the run with code 1; without --strict a warning is
    // printed and the bases are written without a password.
    if (options.password.isEmpty()) {
      const QString missing = QStringLiteral(
          "пароль базы не задан (пустая строка или пустой стандартный ввод): без пароля базу сможет открыть "
          "для правки любой, у кого есть файл");
      if (options.strict) return Fail(missing + QStringLiteral("; при --strict базы без пароля не записываются"));
      Print(stderr, QStringLiteral("kvxConverter: внимание: ") + missing + QStringLiteral("; базы записываются без пароля\n"));
    }
  }

  const bool terminal = IsTerminal(stderr);
  // The callback first gets k == 0 with n documents, then one call per document with its 1-based
  // number. Example: two files print "Открытие документов: 2", then "[1/2] a.docx" and "[2/2]
  // b.docx". Nothing is printed when stderr is not a terminal.
  const BatchOutcome outcome = ConvertDocuments(options, [terminal](int k, int n, const QString& file) {
    if (!terminal) return;
    if (k == 0) Print(stderr, QStringLiteral("Открытие документов: %1\n").arg(n));
    else Print(stderr, QStringLiteral("[%1/%2] %3\n").arg(k).arg(n).arg(QFileInfo(file).fileName()));
  });
  const QString text = outcome.report();
  if (parser.isSet(report)) {
    QFile f(parser.value(report));
    // The report file is truncated first. If it cannot be opened or written, the function returns
    // 1 in place of the outcome's code, even though conversion has already run.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
      return Fail(QStringLiteral("не удалось записать отчет %1").arg(QDir::toNativeSeparators(parser.value(report))));
  } else {
    Print(stdout, text);
  }
  // Otherwise the exit code is the one the batch outcome gives.
  return outcome.exitCode();
}

}  // namespace lumora::converter
