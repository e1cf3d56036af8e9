#pragma once
// One worksheet's XML as a template fill edits it: cells found, read and
// numbered, everything that names cells moved when rows or columns are
// inserted, and the dimension and protection written at the end.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "manager/export/xlsx/XlsxReferences.h"

namespace pugi {
class xml_node;
}

namespace lumora::manager::xlsx {

// The column of cell c (1 for "A"); 0 when its reference is unreadable.
int cellColumn(pugi::xml_node c);
void setCellRef(pugi::xml_node c, int column, int row);
// The row numbered number of sheetData, and the cell of a row in column;
// empty nodes when there is none.
pugi::xml_node findRow(pugi::xml_node sheetData, int number);
pugi::xml_node findCell(pugi::xml_node row, int column);

// A cell's text when it holds text (not a formula); nullopt otherwise.
// shared: the workbook's shared strings.
std::optional<QString> cellText(pugi::xml_node c, const std::vector<QString>& shared);

// Rows and cells may leave out their references (each then follows the
// one before); every one gets it written, so that moving them is exact.
void writeReferences(pugi::xml_node sheetData);

// Moves what lies after pivot on axis by added in every place of worksheet
// ws that names cells (cells, formulas, merges, formats, validations, links,
// filter, view, page breaks, column widths) and in the workbook's defined
// names (print areas) that point into the sheet called sheetName.
void shiftSheet(pugi::xml_node ws, pugi::xml_node workbook, const std::string& sheetName, RefAxis axis, int pivot,
                int added);

// The "dimension" of ws: the range its cells cover.
void updateDimension(pugi::xml_node ws);

// No password: the sheet is read-only and nothing in it can be selected.
void protect(pugi::xml_node ws);

}  // namespace lumora::manager::xlsx
