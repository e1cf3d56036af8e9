/*
 * TemplateFiller rewrites the template package in memory. run reads the workbook parts, shared
 * strings and styles, then fills the first sheet through fillFirstSheet and only replaces
 * sheet-wide values on every other sheet, storing each sheet back as it goes. On the first sheet,
 * column groups are expanded before the template row is read, and readTemplateCells records
 * per-column styles that fillCell later turns into date styles through dates_. The styles part is
 * written back only when dates_ reports a change.
 */
#include "manager/export/xlsx/XlsxTemplateFiller.h"

#include <algorithm>
#include <iterator>

#include "manager/export/xlsx/XlsxPlaceholders.h"
#include "manager/export/xlsx/XlsxReferences.h"
#include "manager/export/xlsx/XlsxSheet.h"

namespace lumora::manager::xlsx {

namespace {

bool fail(QString& error, const QString& why) {
  error = "Шаблон не подходит: " + why;
  return false;
}

}  // namespace

bool TemplateFiller::run(QString& error) {
  QString why;
  // A failure returns before the package is saved, and fillXlsxTemplate then writes nothing.
  if (!readWorkbookParts(package_, workbook_, parts_, why)) return fail(error, why);
  shared_ = readSharedStrings(package_, parts_.sharedStringsPath);
  // Without a styles path, styles_ stays empty.
  if (!parts_.stylesPath.empty()) parseXml(package_, parts_.stylesPath, styles_);

  for (std::size_t k = 0; k < parts_.sheets.size(); ++k) {
    pugi::xml_document sheet;
    if (!parseXml(package_, parts_.sheets[k].path, sheet)) return fail(error, "лист не читается");
    pugi::xml_node ws = sheet.child("worksheet");
    if (k == 0) {
      if (!fillFirstSheet(ws, error)) return false;
    } else {
      // Other sheets have no template row, so only the values map applies there.
      replaceValues(ws.child("sheetData"));
    }
    package_.set(parts_.sheets[k].path, xmlBytes(sheet));
  }
  requestFullCalculation(workbook_);
  // shiftSheet edited defined names inside workbook_, so it is written back after all sheets are
  // done.
  package_.set("xl/workbook.xml", xmlBytes(workbook_));
  dropCalcChain(package_);
  if (dates_.changed()) package_.set(parts_.stylesPath, xmlBytes(styles_));
  return true;
}

void TemplateFiller::replaceValues(pugi::xml_node sheetData, const std::set<int>& skipRows) {
  for (pugi::xml_node row : sheetData.children("row")) {
    // Filled data rows are skipped, so a member value that contains text such as "<now>" is not
    // replaced a second time.
    if (skipRows.count(row.attribute("r").as_int())) continue;
    for (pugi::xml_node c : row.children("c")) {
      const std::optional<QString> text = cellText(c, shared_);
      if (!text || !text->contains('<')) continue;
      const QString replaced = replacePlaceholders(*text, fill_.values, nullptr, false);
      // Only changed cells are rewritten, so untouched shared-string cells keep their original
      // form.
      if (replaced != *text) writeCellValue(c, replaced);
    }
  }
}

void TemplateFiller::expandColumnGroups(pugi::xml_node ws) {
  const pugi::xml_node row = findRow(ws.child("sheetData"), fill_.templateRow);
  if (!row) return;
  std::vector<std::pair<int, QString>> groups;
  for (pugi::xml_node c : row.children("c")) {
    const std::optional<QString> text = cellText(c, shared_);
    const std::optional<QString> name = text ? soleMember(*text) : std::nullopt;
    // Counts only a cell whose whole text is "<prefix*>" with a known prefix; chopped(1) drops the
    // '*'.
    if (name && name->endsWith('*') && fill_.columnGroups.count(name->chopped(1)))
      groups.emplace_back(cellColumn(c), name->chopped(1));
  }
  // Right-most group first: expanding a group at column 3 by two columns would move a later group
  // at column 6 to 8 before it is reached.
  std::sort(groups.rbegin(), groups.rend());
  for (const auto& [column, prefix] : groups) expandColumnGroup(ws, column, fill_.columnGroups.at(prefix));
}

void TemplateFiller::expandColumnGroup(pugi::xml_node ws, int column,
                                       const std::vector<std::pair<QString, QString>>& members) {
  const int templateRow = fill_.templateRow;
  // At least one column: an empty member list keeps the group column, emptied, and shifts by 0.
  const int count = static_cast<int>(std::max<std::size_t>(members.size(), 1));
  // The group column is the pivot, so it stays put while columns to its right move by count-1 and
  // ranges ending on it grow over the copies.
  shiftSheet(ws, workbook_.child("workbook"), parts_.sheets[0].name, RefAxis::Column, column, count - 1);
  pugi::xml_node data = ws.child("sheetData");
  // The template row gets the members, the row above it their captions.
  for (int r : {templateRow - 1, templateRow}) {
    pugi::xml_node row = findRow(data, r);
    if (!row) continue;
    pugi::xml_node source = findCell(row, column);
    if (!source) continue;
    pugi::xml_node previous = source;
    for (int k = 0; k < count; ++k) {
      // Copies of the source keep its style and go after the previous copy, so columns stay in
      // order.
      pugi::xml_node cell = k == 0 ? source : row.insert_copy_after(source, previous);
      setCellRef(cell, column + k, r);
      const auto& member = members.empty() ? std::pair<QString, QString>() : members[static_cast<std::size_t>(k)];
      // The template row gets "<member>" placeholders that the later row fill resolves, and the
      // row above gets the captions.
      const QString text = members.empty() ? QString() : r == templateRow ? "<" + member.first + ">" : member.second;
      writeCellValue(cell, text);
      previous = cell;
    }
  }
}

std::vector<TemplateFiller::TemplateCell> TemplateFiller::readTemplateCells(pugi::xml_node templateRow) {
  std::vector<TemplateCell> cells;
  for (pugi::xml_node c : templateRow.children("c")) {
    cells.push_back({cellColumn(c), cellText(c, shared_)});
    // Records each column's style index (0 when none) for fillCell's date style.
    templateStyles_[cellColumn(c)] = c.attribute("s").as_int();
  }
  return cells;
}

std::vector<std::pair<int, int>> TemplateFiller::templateRowMerges(pugi::xml_node ws) const {
  std::vector<std::pair<int, int>> merges;
  for (pugi::xml_node m : ws.child("mergeCells").children("mergeCell")) {
    const std::string ref = m.attribute("ref").value();
    const std::size_t colon = ref.find(':');
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    // Only merges lying wholly within the template row are kept for repeating.
    if (colon != std::string::npos && parseRef(ref.substr(0, colon), c1, r1) && parseRef(ref.substr(colon + 1), c2, r2) &&
        r1 == fill_.templateRow && r2 == fill_.templateRow)
      merges.emplace_back(c1, c2);
  }
  return merges;
}

void TemplateFiller::fillDataRow(pugi::xml_node row, int number, const QVariantMap& members,
                                 const std::vector<TemplateCell>& cells) {
  std::size_t index = 0;
  for (pugi::xml_node c : row.children("c")) {
    // Each row is a copy of the template row, so its cells match cells one for one, in order.
    const TemplateCell& tc = cells[index++];
    setCellRef(c, tc.column, number);
    // Text cells are filled from the members; other cells keep their value and only have their
    // formula moved to this row.
    if (tc.text) fillCell(c, *tc.text, &members);
    else retargetFormula(c, number);
  }
}

void TemplateFiller::fillEmptyRow(pugi::xml_node row, int number, const std::vector<TemplateCell>& cells) {
  std::size_t index = 0;
  for (pugi::xml_node c : row.children("c")) {
    const TemplateCell& tc = cells[index++];
    setCellRef(c, tc.column, number);
    // The first cell says there is no data, the rest keep only their style.
    if (tc.column == 1)
      writeCellValue(c, fill_.emptyText);
    else if (tc.text)
      writeCellValue(c, replacePlaceholders(*tc.text, fill_.values, nullptr, true));
  }
  // A template row without a cell in column 1 still gets one holding emptyText.
  if (cells.empty() || cells.front().column != 1) {
    pugi::xml_node first = row.prepend_child("c");
    setCellRef(first, 1, number);
    writeCellValue(first, fill_.emptyText);
  }
}

void TemplateFiller::retargetFormula(pugi::xml_node cell, int number) {
  pugi::xml_node f = cell.child("f");
  if (!f) return;
  // A shared formula is made plain; a cell whose f has no text of its own loses its formula and
  // keeps only its stored value.
  if (std::string(f.attribute("t").value()) == "shared") {
    for (const char* attr : {"t", "ref", "si"}) f.remove_attribute(attr);
    if (!f.text()) cell.remove_child(f);  // the shared text lives in another cell
  }
  // Checks again, because f may have just been removed.
  if (cell.child("f")) f.text() = retargetRow(f.text().get(), fill_.templateRow, number, parts_.sheets[0].name).c_str();
}

void TemplateFiller::fillCell(pugi::xml_node cell, const QString& templateText, const QVariantMap* members) {
  const std::optional<QString> member = soleMember(templateText);
  // Mixed text, or no members, becomes plain text with unknown placeholders dropped.
  if (!member || !members) {
    writeCellValue(cell, replacePlaceholders(templateText, fill_.values, members, true));
    return;
  }
  if (members->contains(*member)) {
    const QVariant value = (*members)[*member];
    if (cellKind(value) == CellKind::Date) {
      if (!cell.attribute("s")) cell.append_attribute("s");
      // A date takes a date style derived from the template column's style; a column missing from
      // the map reads as style 0.
      cell.attribute("s") = dates_.dateStyle(templateStyles_[cellColumn(cell)]);
    }
    writeCellValue(cell, value);
  } else if (auto it = fill_.values.find(*member); it != fill_.values.end()) {
    writeCellValue(cell, it->second);
  } else {
    // A name found in neither members nor values empties the cell.
    writeCellValue(cell, QVariant());
  }
}

bool TemplateFiller::fillFirstSheet(pugi::xml_node ws, QString& error) {
  pugi::xml_node data = ws.child("sheetData");
  writeReferences(data);
  const int templateRow = fill_.templateRow;
  // Runs before the template row is read, so readTemplateCells already sees the expanded
  // "<member>" cells.
  expandColumnGroups(ws);
  pugi::xml_node source = findRow(data, templateRow);
  if (!source) return fail(error, "на первом листе нет строки " + QString::number(templateRow));
  const std::vector<TemplateCell> cells = readTemplateCells(source);

  // With no rows, one row is still made and filled by fillEmptyRow.
  const int count = static_cast<int>(std::max<std::size_t>(fill_.rows.size(), 1));
  // Rows below the template row move down by count-1, freeing the numbers templateRow to
  // templateRow+count-1 for the data rows.
  shiftSheet(ws, workbook_.child("workbook"), parts_.sheets[0].name, RefAxis::Row, templateRow, count - 1);
  // Merged cells inside the template row repeat on every data row.
  const std::vector<std::pair<int, int>> rowMerges = templateRowMerges(ws);
  // Every data row is made from the untouched template row.
  pugi::xml_document pristine;
  const pugi::xml_node pattern = pristine.append_copy(source);
  std::set<int> dataRows;
  pugi::xml_node previous = source;
  for (int k = 0; k < count; ++k) {
    // Each copy comes from pattern, taken before any filling, and goes after the previous row.
    pugi::xml_node row = data.insert_copy_after(pattern, previous);
    const int number = templateRow + k;
    row.attribute("r") = number;
    dataRows.insert(number);
    if (fill_.rows.empty()) fillEmptyRow(row, number, cells);
    else fillDataRow(row, number, fill_.rows[static_cast<std::size_t>(k)], cells);
    // The original merges already cover the first row, so only rows after it get new ones.
    if (k > 0)
      for (const auto& [c1, c2] : rowMerges)
        ws.child("mergeCells").append_child("mergeCell").append_attribute("ref") =
            (cellRef(c1, number) + ":" + cellRef(c2, number)).c_str();
    previous = row;
  }
  // source served as the first insertion anchor, so it is removed only once all copies are in
  // place.
  data.remove_child(source);
  // count is rewritten only when the template had one, to match the merges that were added.
  if (pugi::xml_node merges = ws.child("mergeCells"); merges && merges.attribute("count"))
    merges.attribute("count") =
        static_cast<int>(std::distance(merges.children("mergeCell").begin(), merges.children("mergeCell").end()));
  replaceValues(data, dataRows);
  updateDimension(ws);
  protect(ws);
  return true;
}

}  // namespace lumora::manager::xlsx
