/*
 * Edits one parsed worksheet in place through pugixml, finding rows and cells by their "r"
 * attributes. writeReferences has to run first, because findRow, findCell, shiftSheet and
 * updateDimension all read explicit references and pass over rows or cells that lack one.
 * shiftSheet rewrites every attribute or formula naming a moved cell, plus the workbook's defined
 * names, through shiftReferences. updateDimension and protect run last, over the final cells.
 */
#include "manager/export/xlsx/XlsxSheet.h"

#include <algorithm>
#include <pugixml.hpp>

#include "manager/export/xlsx/XlsxPackage.h"

namespace lumora::manager::xlsx {

namespace {

// Upper bound for column numbers, so that widened column ranges never pass the sheet's last
// column.
constexpr int kLastColumn = 16384;  // XFD

// Page breaks after pivot move with their rows or columns.
void shiftBreaks(pugi::xml_node breaks, int pivot, int added) {
  // Strict ">" means a break on the pivot itself stays put.
  for (pugi::xml_node brk : breaks.children("brk"))
    if (brk.attribute("id").as_int() > pivot) brk.attribute("id") = brk.attribute("id").as_int() + added;
}

// Column widths: the expanded column's width repeats over its copies.
void shiftColumnWidths(pugi::xml_node cols, int pivot, int added) {
  for (pugi::xml_node col : cols.children("col")) {
    const int min = col.attribute("min").as_int();
    const int max = col.attribute("max").as_int();
    // min moves only when past pivot, but max moves when it reaches pivot: with min=max=2, pivot 2
    // and added 3 the range becomes 2..5, so column 2's width covers its three new copies.
    if (min > pivot) col.attribute("min") = std::min(min + added, kLastColumn);
    if (max >= pivot) col.attribute("max") = std::min(max + added, kLastColumn);
  }
}

}  // namespace

int cellColumn(pugi::xml_node c) {
  int column = 0, row = 0;
  // An unreadable reference yields 0, which never equals a real column, so findCell skips such
  // cells.
  return parseRef(c.attribute("r").value(), column, row) ? column : 0;
}

void setCellRef(pugi::xml_node c, int column, int row) {
  if (!c.attribute("r")) c.append_attribute("r");
  c.attribute("r") = cellRef(column, row).c_str();
}

pugi::xml_node findRow(pugi::xml_node sheetData, int number) {
  // Linear scan that returns the first row with that number; rows without "r" read as 0.
  for (pugi::xml_node row : sheetData.children("row"))
    if (row.attribute("r").as_int() == number) return row;
  return {};
}

pugi::xml_node findCell(pugi::xml_node row, int column) {
  for (pugi::xml_node c : row.children("c"))
    if (cellColumn(c) == column) return c;
  return {};
}

std::optional<QString> cellText(pugi::xml_node c, const std::vector<QString>& shared) {
  const std::string type = c.attribute("t").value();
  // Checked before the type, so a formula with a cached string result is kept as a formula and
  // never treated as template text.
  if (c.child("f")) return std::nullopt;
  if (type == "s") {
    // A missing value reads as -1, and like any index outside shared it gives nullopt rather than
    // an out-of-range read.
    const int index = c.child("v").text().as_int(-1);
    if (index < 0 || index >= static_cast<int>(shared.size())) return std::nullopt;
    return shared[static_cast<std::size_t>(index)];
  }
  if (type == "inlineStr") {
    pugi::xml_node is = c.child("is");
    std::string text = is.child("t").text().get();
    // Rich text: the plain t and each run's t are joined into one string, dropping the run
    // formatting.
    for (pugi::xml_node r : is.children("r")) text += r.child("t").text().get();
    return QString::fromStdString(text);
  }
  if (type == "str") return QString::fromStdString(c.child("v").text().get());
  return std::nullopt;
}

void writeReferences(pugi::xml_node sheetData) {
  int rowNumber = 0;
  for (pugi::xml_node row : sheetData.children("row")) {
    // A row without "r" takes the previous number plus one, starting from 0, so rows 5,
    // unnumbered, unnumbered become 5, 6, 7.
    rowNumber = row.attribute("r") ? row.attribute("r").as_int() : rowNumber + 1;
    if (!row.attribute("r")) row.append_attribute("r") = rowNumber;
    int column = 0;
    for (pugi::xml_node c : row.children("c")) {
      int parsedColumn = 0, parsedRow = 0;
      // A cell without a readable reference takes the previous column plus one, restarting at 1 in
      // each row; the row part is always set to the row's own number.
      column = parseRef(c.attribute("r").value(), parsedColumn, parsedRow) ? parsedColumn : column + 1;
      setCellRef(c, column, rowNumber);
    }
  }
}

void shiftSheet(pugi::xml_node ws, pugi::xml_node workbook, const std::string& sheetName, RefAxis axis, int pivot,
                int added) {
  // A missing attribute, or a missing element such as autoFilter, gives a null attribute in
  // pugixml, so those places are simply skipped.
  auto shiftAttr = [&](pugi::xml_node node, const char* attr) {
    if (pugi::xml_attribute a = node.attribute(attr))
      a = shiftReferences(a.value(), axis, pivot, added, sheetName).c_str();
  };
  for (pugi::xml_node row : ws.child("sheetData").children("row")) {
    row.remove_attribute("spans");  // recomputed by every reader
    for (pugi::xml_node c : row.children("c")) {
      shiftAttr(c, "r");
      if (pugi::xml_node f = c.child("f")) {
        shiftAttr(f, "ref");
        if (f.text()) f.text() = shiftReferences(f.text().get(), axis, pivot, added, sheetName).c_str();
      }
    }
    // Row numbers move only on the row axis, and only past pivot, so the pivot row keeps its
    // number.
    if (axis == RefAxis::Row) {
      const int r = row.attribute("r").as_int();
      if (r > pivot) row.attribute("r") = r + added;
    }
  }
  for (pugi::xml_node m : ws.child("mergeCells").children("mergeCell")) shiftAttr(m, "ref");
  for (pugi::xml_node cf : ws.children("conditionalFormatting")) shiftAttr(cf, "sqref");
  for (pugi::xml_node dv : ws.child("dataValidations").children("dataValidation")) shiftAttr(dv, "sqref");
  for (pugi::xml_node h : ws.child("hyperlinks").children("hyperlink")) shiftAttr(h, "ref");
  shiftAttr(ws.child("autoFilter"), "ref");
  for (pugi::xml_node view : ws.child("sheetViews").children("sheetView")) {
    shiftAttr(view, "topLeftCell");
    shiftAttr(view.child("pane"), "topLeftCell");
    for (pugi::xml_node sel : view.children("selection")) {
      shiftAttr(sel, "activeCell");
      shiftAttr(sel, "sqref");
    }
  }
  if (axis == RefAxis::Row) {
    shiftBreaks(ws.child("rowBreaks"), pivot, added);
  } else {
    shiftBreaks(ws.child("colBreaks"), pivot, added);
    shiftColumnWidths(ws.child("cols"), pivot, added);
  }
  // qualifiedOnly is set here, so in the workbook-level names only references that carry this
  // sheet's name move.
  for (pugi::xml_node dn : workbook.child("definedNames").children("definedName"))
    if (dn.text()) dn.text() = shiftReferences(dn.text().get(), axis, pivot, added, sheetName, true).c_str();
}

void updateDimension(pugi::xml_node ws) {
  // The minimums start at 0 meaning "none yet"; a sheet with no readable cells gets "A1:A1".
  int maxColumn = 1, maxRow = 1, minColumn = 0, minRow = 0;
  for (pugi::xml_node row : ws.child("sheetData").children("row"))
    for (pugi::xml_node c : row.children("c")) {
      int column = 0, r = 0;
      if (!parseRef(c.attribute("r").value(), column, r)) continue;
      maxColumn = std::max(maxColumn, column);
      maxRow = std::max(maxRow, r);
      minColumn = minColumn == 0 ? column : std::min(minColumn, column);
      minRow = minRow == 0 ? r : std::min(minRow, r);
    }
  pugi::xml_node dim = ws.child("dimension");
  // A new dimension goes right after sheetPr when there is one, otherwise as the worksheet's first
  // child.
  if (!dim)
    dim = ws.child("sheetPr") ? ws.insert_child_after("dimension", ws.child("sheetPr")) : ws.prepend_child("dimension");
  if (!dim.attribute("ref")) dim.append_attribute("ref");
  dim.attribute("ref") =
      (cellRef(std::max(minColumn, 1), std::max(minRow, 1)) + ":" + cellRef(maxColumn, maxRow)).c_str();
}

void protect(pugi::xml_node ws) {
  // Drops any existing protection, so the sheet ends with one freshly written element.
  ws.remove_child("sheetProtection");
  pugi::xml_node after = ws.child("sheetCalcPr") ? ws.child("sheetCalcPr") : ws.child("sheetData");
  pugi::xml_node p = ws.insert_child_after("sheetProtection", after);
  for (const char* attr : {"sheet", "objects", "scenarios", "selectLockedCells", "selectUnlockedCells"})
    p.append_attribute(attr) = "1";
}

}  // namespace lumora::manager::xlsx
