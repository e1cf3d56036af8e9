#pragma once
// Where the server is: manager.cfg in the program's folder holds its host
// with an optional ":port", or a whole address with scheme and path (a server
// behind a reverse proxy). The administrator key never goes into this file.
#include <QString>

namespace lumora::manager {

inline constexpr const char* kDefaultServerAddress = "http://localhost/";

// The address a manager.cfg text stands for: "host[:port]" becomes
// "http://host[:port]/", an address with "://" is kept; either way it ends
// in "/". Blanks and line breaks around the text are ignored; an empty text
// gives the default address.
QString serverAddressFromConfig(const QString& text);

// Reads <programDir>/manager.cfg; the default address when there is none.
QString readServerAddress(const QString& programDir);

// Writes the address (as the connection dialog keeps it) to manager.cfg.
bool writeServerAddress(const QString& programDir, const QString& address);

}  // namespace lumora::manager
