#pragma once
// Backup and restore of an installation's data, for a running server: one
// .tar.gz archive with the catalogue database (copied through SQLite's
// online backup), the installed bases, pupils' tests and saved answers,
// graded sheets, result pages, reports and pictures, the templates and the
// settings (server.ini without the administrator key's digest unless asked,
// port.txt). The programs and the pupils' page come with the installation,
// not with the backup.
#include <map>
#include <ostream>
#include <string>

#include "server/ServerContext.h"

struct BackupOptions {
  bool withKey = false;  // keep [admin] key_salt/key_hash/key_iterations
};

// Writes the archive file for the installation whose folders ctx holds
// (ctx.settings as read from its server.ini). The archive appears whole or
// not at all. Progress lines go to progress. False with error set.
bool BackupInstallation(const ServerContext& ctx, const std::string& file, const BackupOptions& options,
                        std::ostream& progress, std::string& error);

// Lays out an archive made by BackupInstallation under root. Refuses a root
// whose server runs, and a root that already holds data (a database with
// any record, or any file in the data folders); the program files of an
// installation (the page, the templates, empty.dbs) and the empty database
// a first start made may be there. Settings files already present are
// kept, and the archive's copy is written beside as "<name>.restored".
// Nothing is left half laid out: the archive is unpacked into a folder
// inside root first and moved into place when it is whole.
bool RestoreInstallation(const std::string& file, const std::string& root, std::ostream& progress,
                         std::string& error);

// A setting of server.ini that names a server database (PostgreSQL) instead
// of the SQLite file: its data is backed up with that server's own tools.
bool UsesServerDatabase(const std::map<std::string, std::string>& ini);

// server.ini's text without the administrator key's digest.
std::string WithoutKeyDigest(const std::string& iniText);
