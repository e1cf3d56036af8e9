#pragma once
// The work of one template fill on a package read into memory: the first
// sheet's template row becomes the data rows (column groups expanded first),
// placeholders are replaced on every sheet, and the workbook is told to
// compute its formulas again. fillXlsxTemplate reads and writes the file.
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include <pugixml.hpp>

#include "manager/export/xlsx/XlsxDateStyles.h"
#include "manager/export/xlsx/XlsxPackage.h"
#include "manager/export/xlsx/XlsxTemplate.h"
#include "manager/export/xlsx/XlsxWorkbook.h"

namespace lumora::manager::xlsx {

class TemplateFiller {
 public:
  TemplateFiller(Package& package, const XlsxTemplateFill& fill) : package_(package), fill_(fill) {}

  // Changes the package in place; false with the reason when the template
  // does not fit (the package is then half changed and must not be saved).
  bool run(QString& error);

 private:
  // A cell of the template row as found, before any data went in.
  struct TemplateCell {
    int column;
    std::optional<QString> text;
  };

  bool fillFirstSheet(pugi::xml_node ws, QString& error);
  // "<prefix*>" cells of the template row, right to left, so each column
  // stays where it was found.
  void expandColumnGroups(pugi::xml_node ws);
  void expandColumnGroup(pugi::xml_node ws, int column, const std::vector<std::pair<QString, QString>>& members);
  std::vector<TemplateCell> readTemplateCells(pugi::xml_node templateRow);
  // The merges lying wholly inside the template row, as column pairs.
  std::vector<std::pair<int, int>> templateRowMerges(pugi::xml_node ws) const;
  // Makes one data row from the template row's copy.
  void fillDataRow(pugi::xml_node row, int number, const QVariantMap& members, const std::vector<TemplateCell>& cells);
  // The single row of a fill without data: the first cell says so.
  void fillEmptyRow(pugi::xml_node row, int number, const std::vector<TemplateCell>& cells);
  void fillCell(pugi::xml_node cell, const QString& templateText, const QVariantMap* members);
  // A formula of the template row works on its own row in every copy.
  void retargetFormula(pugi::xml_node cell, int number);
  // Placeholders outside the data rows, values only.
  void replaceValues(pugi::xml_node sheetData, const std::set<int>& skipRows = {});

  Package& package_;
  const XlsxTemplateFill& fill_;
  pugi::xml_document workbook_;
  pugi::xml_document styles_;
  WorkbookParts parts_;
  std::vector<QString> shared_;
  std::map<int, int> templateStyles_;  // template-row column -> its style
  DateStyles dates_{styles_};
};

}  // namespace lumora::manager::xlsx
