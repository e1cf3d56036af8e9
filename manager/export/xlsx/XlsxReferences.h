#pragma once
// Cell references inside formulas and range lists, rewritten when a
// template's rows or columns move: string literals, function names and
// other sheets' references are left alone.
#include <string>

namespace lumora::manager {

// Shifts the rows (or columns) after pivot by added in a cell range list or
// a formula: references past pivot move, ranges ending on or past pivot grow.
// Only references without a sheet name or with sheetName are touched.
enum class RefAxis { Row, Column };
std::string shiftReferences(const std::string& text, RefAxis axis, int pivot, int added, const std::string& sheetName,
                            bool qualifiedOnly = false);

// A formula of the template row as written in its copy on row: references
// to the template row, unless anchored with "$", point at row instead.
std::string retargetRow(const std::string& formula, int templateRow, int row, const std::string& sheetName);

}  // namespace lumora::manager
