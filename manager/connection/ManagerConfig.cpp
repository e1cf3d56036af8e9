/*
 * Converts between manager.cfg's short host form and the full server address, and reads and writes
 * the file in the program's folder.
 */
#include "manager/connection/ManagerConfig.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace lumora::manager {

QString serverAddressFromConfig(const QString& text) {
  QString address = text.trimmed();
  if (address.isEmpty()) return kDefaultServerAddress;
  if (!address.contains("://")) address = "http://" + address;
  if (!address.endsWith('/')) address += '/';
  return address;
}

QString readServerAddress(const QString& programDir) {
  QFile file(QDir(programDir).filePath("manager.cfg"));
  if (!file.open(QIODevice::ReadOnly)) return kDefaultServerAddress;
  return serverAddressFromConfig(QString::fromUtf8(file.readAll()));
}

bool writeServerAddress(const QString& programDir, const QString& address) {
  QSaveFile file(QDir(programDir).filePath("manager.cfg"));
  if (!file.open(QIODevice::WriteOnly)) return false;
  QString text = address.trimmed();
  // The short form stays short, as a hand-written file would be.
  if (text.startsWith("http://")) {
    text = text.mid(7);
    if (text.endsWith('/') && text.indexOf('/') == text.size() - 1) text.chop(1);
  }
  file.write(text.toUtf8() + "\r\n");
  // QSaveFile writes to a temporary file and replaces manager.cfg only on commit.
  return file.commit();
}

}  // namespace lumora::manager
