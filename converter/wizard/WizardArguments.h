#pragma once
// The wizard's command line: a base file to open at start and its password,
// the password also from a file's first line (--password-file) or from the
// first line of standard input (--password-stdin), which keeps it out of the
// process list; --root for another installation.
#include <QString>
#include <QStringList>

class QIODevice;

namespace lumora::converter {

struct WizardArguments {
  QString programDir;  // where langs.ini is looked for
  QString baseFile;
  QString password;
};

// arguments include the program name; standardInput is read only for
// --password-stdin. false with a Russian error for a wrong command line.
bool ParseWizardArguments(const QStringList& arguments, const QString& defaultProgramDir, QIODevice& standardInput,
                          WizardArguments& result, QString& error);

// True when the arguments ask for the window-less command line (--convert,
// --analyse, --help, --version), which needs no display.
bool WantsCommandLine(const QStringList& arguments);

}  // namespace lumora::converter
