#pragma once
// kvxConverter without its window: --convert and --analyse, --help, --version.
#include <QStringList>

namespace lumora::converter {

// arguments include the program name. Returns the exit code.
int RunCommandLine(const QStringList& arguments);

}  // namespace lumora::converter
