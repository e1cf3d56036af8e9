#pragma once
// The pieces every .xlsx the program writes shares: the zip package held in
// memory, cell references, and typed cell values written the way a
// spreadsheet reads them back (numbers, date serials, inline text).
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_node;
}

namespace lumora::manager::xlsx {

// The files of a package in their stored order.
struct Package {
  std::vector<std::pair<std::string, QByteArray>> entries;

  QByteArray* find(const std::string& name);
  const QByteArray* find(const std::string& name) const;
  void set(const std::string& name, QByteArray data);
  void remove(const std::string& name);
};

// Reads every entry of a zip file; false with a reason when it is no zip.
bool readPackage(const QString& path, Package& package, QString& error);
// Writes the package to target through a temporary file in the same folder
// and a rename, so an existing file is replaced only by a complete one.
bool savePackage(const Package& package, const QString& target, QString& error);

// "A" for 1, "AA" for 27.
std::string columnName(int column);
// "B3" -> column 2, row 3; false for anything else. Dollar signs are allowed.
bool parseRef(std::string_view ref, int& column, int& row);
std::string cellRef(int column, int row);

// Days since 30 December 1899, the time of day as the fraction: the
// spreadsheet's own date serial.
double dateSerial(const QDateTime& moment);
double dateSerial(const QDate& day);

// What a cell holds once written.
enum class CellKind { Empty, Number, Date, Text };
CellKind cellKind(const QVariant& value);

// Fills cell node c (its "r" and "s" already set) with value. Text always
// goes in as an inline string, so nothing a user typed becomes a formula.
void writeCellValue(pugi::xml_node cell, const QVariant& value);

// Text without the characters XML cannot carry.
std::string xmlSafe(const QString& text);

}  // namespace lumora::manager::xlsx
