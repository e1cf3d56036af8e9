#pragma once
// A workbook's own parts inside its package: the XML of a part, the sheets
// and where they are stored, the shared strings, and what makes a changed
// workbook compute its formulas again when it is opened.
#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

#include "manager/export/xlsx/XlsxPackage.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace lumora::manager::xlsx {

// Parses the part called name; false when it is missing or no XML.
bool parseXml(const Package& package, const std::string& name, pugi::xml_document& doc);
QByteArray xmlBytes(const pugi::xml_document& doc);

// An attribute by its local name, whatever its namespace prefix.
std::string attrOf(pugi::xml_node node, const char* localName);

// Resolves a relationship target against the folder of the part that names it.
std::string partPath(const std::string& folder, const std::string& target);

struct SheetPart {
  std::string name;
  std::string path;
};

// Where xl/workbook.xml (parsed into workbook) keeps its sheets, in their
// order, its shared strings and its styles (empty paths when it has none).
struct WorkbookParts {
  std::vector<SheetPart> sheets;
  std::string sharedStringsPath;
  std::string stylesPath;
};

// Reads the workbook and its relationships; false with the reason (for
// "Шаблон не подходит: ...") when either is missing or there is no sheet.
bool readWorkbookParts(const Package& package, pugi::xml_document& workbook, WorkbookParts& parts, QString& why);

// The shared strings as plain text, by index; empty without any.
std::vector<QString> readSharedStrings(const Package& package, const std::string& path);

// Formulas that sum moved data must be computed again when the workbook opens.
void requestFullCalculation(pugi::xml_document& workbook);

// A template's calculation chain names cells that have moved: it goes, with
// its relationship and content type.
void dropCalcChain(Package& package);

}  // namespace lumora::manager::xlsx
