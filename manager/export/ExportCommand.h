#pragma once
// kvxManager --export: the results list or a class's summary written to an
// .xlsx from the command line, with the same templates and writer as the
// window, without any display.
#include <QCommandLineOption>
#include <QList>
#include <QCommandLineParser>
#include <QString>
#include <QTextStream>
#include <QDate>
#include <string>
#include <vector>

namespace lumora::manager {

// The options of the export, for --help and for runExport.
QList<QCommandLineOption> exportOptions();

// True when the parsed command line asks for an export.
bool exportRequested(const QCommandLineParser& parser);

// Runs the export the parser holds and returns the program's exit code:
// 0 when the file was written, 1 when the server or the file failed, 2 for
// a wrong command line. Nothing goes to standard output; every error goes
// to err.
int runExport(const QCommandLineParser& parser, const QString& programDir, QTextStream& err);

}  // namespace lumora::manager
