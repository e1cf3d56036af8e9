#include "manager/export/xlsx/XlsxTemplate.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "manager/export/xlsx/XlsxPackage.h"
#include "manager/export/xlsx/XlsxReferences.h"

namespace lumora::manager {

namespace {

using xlsx::Package;

constexpr int kLastColumn = 16384;  // XFD

bool parseXml(const Package& package, const std::string& name, pugi::xml_document& doc) {
  const QByteArray* data = package.find(name);
  return data && doc.load_buffer(data->constData(), data->size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
}

QByteArray xmlBytes(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return QByteArray::fromStdString(out.str());
}

std::string attrOf(pugi::xml_node node, const char* localName) {
  for (pugi::xml_attribute a : node.attributes()) {
    const std::string n = a.name();
    const std::size_t colon = n.find(':');
    if ((colon == std::string::npos ? n : n.substr(colon + 1)) == localName) return a.value();
  }
  return {};
}

// Resolves a relationship target against the folder of the part that names it.
std::string partPath(const std::string& folder, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  return QDir::cleanPath(QString::fromStdString(folder + target)).toStdString();
}

struct Sheet {
  std::string name;
  std::string path;
};

// The placeholder names in text, in "<" + name + ">".
bool isPlaceholderName(const QString& name) {
  if (name.isEmpty()) return false;
  for (QChar ch : name)
    if (!(ch.isLetterOrNumber() || ch == '_' || ch == '#' || ch == '*')) return false;
  return true;
}

// Replaces each known "<name>" in one pass: inserted values are never
// scanned again, so a value holding "<now>" stays as it is. Unknown names
// stay unless dropUnknown.
QString replacePlaceholders(const QString& text, const std::map<QString, QString>& values,
                            const QVariantMap* members, bool dropUnknown) {
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf('<', i);
    if (open < 0) break;
    const qsizetype close = text.indexOf('>', open + 1);
    if (close < 0) break;
    const QString name = text.mid(open + 1, close - open - 1);
    if (!isPlaceholderName(name)) {
      out += text.mid(i, open + 1 - i);
      i = open + 1;
      continue;
    }
    out += text.mid(i, open - i);
    if (members && members->contains(name)) {
      out += (*members)[name].toString();
    } else if (auto it = values.find(name); it != values.end()) {
      out += it->second;
    } else if (!dropUnknown) {
      out += text.mid(open, close - open + 1);
    }
    i = close + 1;
  }
  out += text.mid(i);
  return out;
}

// The member a cell names when its whole text is one placeholder.
std::optional<QString> soleMember(const QString& text) {
  const QString t = text.trimmed();
  if (t.size() < 3 || !t.startsWith('<') || !t.endsWith('>')) return std::nullopt;
  const QString name = t.mid(1, t.size() - 2);
  if (!isPlaceholderName(name)) return std::nullopt;
  return name;
}

class Filler {
 public:
  Filler(Package& package, const XlsxTemplateFill& fill) : package_(package), fill_(fill) {}

  bool run(QString& error) {
    if (!parseXml(package_, "xl/workbook.xml", workbook_)) return fail(error, "нет книги xl/workbook.xml");
    pugi::xml_document rels;
    if (!parseXml(package_, "xl/_rels/workbook.xml.rels", rels)) return fail(error, "нет связей книги");
    std::map<std::string, std::string> targets;
    for (pugi::xml_node r : rels.child("Relationships").children("Relationship")) {
      const std::string type = r.attribute("Type").value();
      const std::string path = partPath("xl/", r.attribute("Target").value());
      targets[r.attribute("Id").value()] = path;
      if (type.ends_with("/sharedStrings")) sharedPath_ = path;
      if (type.ends_with("/styles")) stylesPath_ = path;
    }
    for (pugi::xml_node s : workbook_.child("workbook").child("sheets").children("sheet")) {
      const auto it = targets.find(attrOf(s, "id"));
      if (it != targets.end()) sheets_.push_back({s.attribute("name").value(), it->second});
    }
    if (sheets_.empty()) return fail(error, "в книге нет листов");
    loadSharedStrings();
    if (!stylesPath_.empty()) parseXml(package_, stylesPath_, styles_);

    for (std::size_t k = 0; k < sheets_.size(); ++k) {
      pugi::xml_document sheet;
      if (!parseXml(package_, sheets_[k].path, sheet)) return fail(error, "лист не читается");
      pugi::xml_node ws = sheet.child("worksheet");
      if (k == 0) {
        if (!fillFirstSheet(ws, error)) return false;
      } else {
        replaceValues(ws.child("sheetData"));
      }
      package_.set(sheets_[k].path, xmlBytes(sheet));
    }
    // Formulas that sum the data must be computed again when opened, and a
    // calculation chain of the template would name cells that moved.
    pugi::xml_node wb = workbook_.child("workbook");
    pugi::xml_node calc = wb.child("calcPr");
    if (!calc) {
      // The schema fixes the order of a workbook's parts.
      pugi::xml_node after;
      for (const char* name : {"sheets", "functionGroups", "externalReferences", "definedNames"})
        if (wb.child(name)) after = wb.child(name);
      calc = wb.insert_child_after("calcPr", after);
    }
    if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
    calc.attribute("fullCalcOnLoad") = "1";
    package_.set("xl/workbook.xml", xmlBytes(workbook_));
    dropCalcChain();
    if (stylesChanged_) package_.set(stylesPath_, xmlBytes(styles_));
    return true;
  }

 private:
  static bool fail(QString& error, const QString& why) {
    error = "Шаблон не подходит: " + why;
    return false;
  }

  void loadSharedStrings() {
    pugi::xml_document doc;
    if (sharedPath_.empty() || !parseXml(package_, sharedPath_, doc)) return;
    for (pugi::xml_node si : doc.child("sst").children("si")) {
      std::string text;
      if (pugi::xml_node t = si.child("t")) text = t.text().get();
      for (pugi::xml_node r : si.children("r")) text += r.child("t").text().get();
      shared_.push_back(QString::fromStdString(text));
    }
  }

  // A cell's text when it holds text (not a formula); nullopt otherwise.
  std::optional<QString> cellText(pugi::xml_node c) const {
    const std::string type = c.attribute("t").value();
    if (c.child("f")) return std::nullopt;
    if (type == "s") {
      const int index = c.child("v").text().as_int(-1);
      if (index < 0 || index >= static_cast<int>(shared_.size())) return std::nullopt;
      return shared_[static_cast<std::size_t>(index)];
    }
    if (type == "inlineStr") {
      pugi::xml_node is = c.child("is");
      std::string text = is.child("t").text().get();
      for (pugi::xml_node r : is.children("r")) text += r.child("t").text().get();
      return QString::fromStdString(text);
    }
    if (type == "str") return QString::fromStdString(c.child("v").text().get());
    return std::nullopt;
  }

  void replaceValues(pugi::xml_node sheetData, const std::set<int>& skipRows = {}) {
    for (pugi::xml_node row : sheetData.children("row")) {
      if (skipRows.count(row.attribute("r").as_int())) continue;
      for (pugi::xml_node c : row.children("c")) {
        const std::optional<QString> text = cellText(c);
        if (!text || !text->contains('<')) continue;
        const QString replaced = replacePlaceholders(*text, fill_.values, nullptr, false);
        if (replaced != *text) xlsx::writeCellValue(c, replaced);
      }
    }
  }

  static int cellColumn(pugi::xml_node c) {
    int column = 0, row = 0;
    return xlsx::parseRef(c.attribute("r").value(), column, row) ? column : 0;
  }

  static void setCellRef(pugi::xml_node c, int column, int row) {
    if (!c.attribute("r")) c.append_attribute("r");
    c.attribute("r") = xlsx::cellRef(column, row).c_str();
  }

  static pugi::xml_node findRow(pugi::xml_node sheetData, int number) {
    for (pugi::xml_node row : sheetData.children("row"))
      if (row.attribute("r").as_int() == number) return row;
    return {};
  }

  static pugi::xml_node findCell(pugi::xml_node row, int column) {
    for (pugi::xml_node c : row.children("c"))
      if (cellColumn(c) == column) return c;
    return {};
  }

  // Every place of the sheet that names cells by range lists or formulas.
  void shiftSheet(pugi::xml_node ws, RefAxis axis, int pivot, int added) {
    const std::string name = sheets_[0].name;
    auto shiftAttr = [&](pugi::xml_node node, const char* attr) {
      if (pugi::xml_attribute a = node.attribute(attr))
        a = shiftReferences(a.value(), axis, pivot, added, name).c_str();
    };
    for (pugi::xml_node row : ws.child("sheetData").children("row")) {
      row.remove_attribute("spans");  // recomputed by every reader
      for (pugi::xml_node c : row.children("c")) {
        shiftAttr(c, "r");
        if (pugi::xml_node f = c.child("f")) {
          shiftAttr(f, "ref");
          if (f.text()) f.text() = shiftReferences(f.text().get(), axis, pivot, added, name).c_str();
        }
      }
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
      for (pugi::xml_node brk : ws.child("rowBreaks").children("brk"))
        if (brk.attribute("id").as_int() > pivot) brk.attribute("id") = brk.attribute("id").as_int() + added;
    } else {
      for (pugi::xml_node brk : ws.child("colBreaks").children("brk"))
        if (brk.attribute("id").as_int() > pivot) brk.attribute("id") = brk.attribute("id").as_int() + added;
      // Column widths: the expanded column's width repeats over its copies.
      for (pugi::xml_node col : ws.child("cols").children("col")) {
        const int min = col.attribute("min").as_int();
        const int max = col.attribute("max").as_int();
        if (min > pivot) col.attribute("min") = std::min(min + added, kLastColumn);
        if (max >= pivot) col.attribute("max") = std::min(max + added, kLastColumn);
      }
    }
    // Names of the workbook that point into this sheet (print areas).
    for (pugi::xml_node dn : workbook_.child("workbook").child("definedNames").children("definedName"))
      if (dn.text()) dn.text() = shiftReferences(dn.text().get(), axis, pivot, added, name, true).c_str();
  }

  void expandColumnGroup(pugi::xml_node ws, int templateRow, int column,
                         const std::vector<std::pair<QString, QString>>& members) {
    const int count = static_cast<int>(std::max<std::size_t>(members.size(), 1));
    shiftSheet(ws, RefAxis::Column, column, count - 1);
    pugi::xml_node data = ws.child("sheetData");
    for (int r : {templateRow - 1, templateRow}) {
      pugi::xml_node row = findRow(data, r);
      if (!row) continue;
      pugi::xml_node source = findCell(row, column);
      if (!source) continue;
      pugi::xml_node previous = source;
      for (int k = 0; k < count; ++k) {
        pugi::xml_node cell = k == 0 ? source : row.insert_copy_after(source, previous);
        setCellRef(cell, column + k, r);
        const QString text = members.empty() ? QString()
                             : r == templateRow ? "<" + members[static_cast<std::size_t>(k)].first + ">"
                                                : members[static_cast<std::size_t>(k)].second;
        xlsx::writeCellValue(cell, text);
        previous = cell;
      }
    }
  }

  int dateStyle(int source) {
    if (!styles_) return source;
    if (auto it = dateStyles_.find(source); it != dateStyles_.end()) return it->second;
    pugi::xml_node sheet = styles_.child("styleSheet");
    pugi::xml_node xfs = sheet.child("cellXfs");
    std::vector<pugi::xml_node> list;
    for (pugi::xml_node xf : xfs.children("xf")) list.push_back(xf);
    int result = source;
    if (source >= 0 && source < static_cast<int>(list.size()) &&
        !isDateFormat(list[static_cast<std::size_t>(source)].attribute("numFmtId").as_int())) {
      if (dateFormatId_ == 0) {
        pugi::xml_node fmts = sheet.child("numFmts");
        if (!fmts) fmts = sheet.prepend_child("numFmts");
        int id = 163;
        for (pugi::xml_node f : fmts.children("numFmt")) id = std::max(id, f.attribute("numFmtId").as_int());
        dateFormatId_ = id + 1;
        pugi::xml_node f = fmts.append_child("numFmt");
        f.append_attribute("numFmtId") = dateFormatId_;
        f.append_attribute("formatCode") = "dd\\.mm\\.yyyy\\ hh:mm:ss";
        if (!fmts.attribute("count")) fmts.append_attribute("count");
        fmts.attribute("count") = static_cast<int>(std::distance(fmts.children("numFmt").begin(), fmts.children("numFmt").end()));
      }
      pugi::xml_node copy = xfs.append_copy(list[static_cast<std::size_t>(source)]);
      copy.attribute("numFmtId") = dateFormatId_;
      if (!copy.attribute("applyNumberFormat")) copy.append_attribute("applyNumberFormat");
      copy.attribute("applyNumberFormat") = "1";
      result = static_cast<int>(list.size());
      if (!xfs.attribute("count")) xfs.append_attribute("count");
      xfs.attribute("count") = result + 1;
      stylesChanged_ = true;
    }
    dateStyles_[source] = result;
    return result;
  }

  // A date format the template chose is kept; "General" and number formats
  // (office programs write their own "General" under a custom id) are not.
  bool isDateFormat(int id) const {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
      return true;
    for (pugi::xml_node f : styles_.child("styleSheet").child("numFmts").children("numFmt")) {
      if (f.attribute("numFmtId").as_int() != id) continue;
      const std::string code = f.attribute("formatCode").value();
      bool quoted = false;
      int bracket = 0;
      for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') quoted = !quoted;
        else if (quoted) continue;
        else if (c == '\\') ++i;
        else if (c == '[') ++bracket;
        else if (c == ']') bracket = std::max(0, bracket - 1);
        else if (bracket == 0 && std::strchr("dDmMyYhHsS", c)) return true;
      }
      return false;
    }
    return false;
  }

  void fillCell(pugi::xml_node cell, const QString& templateText, const QVariantMap* members) {
    if (const std::optional<QString> member = soleMember(templateText); member && members) {
      if (members->contains(*member)) {
        const QVariant value = (*members)[*member];
        if (xlsx::cellKind(value) == xlsx::CellKind::Date) {
          if (!cell.attribute("s")) cell.append_attribute("s");
          cell.attribute("s") = dateStyle(templateStyles_[cellColumn(cell)]);
        }
        xlsx::writeCellValue(cell, value);
        return;
      }
      if (auto it = fill_.values.find(*member); it != fill_.values.end()) {
        xlsx::writeCellValue(cell, it->second);
        return;
      }
      xlsx::writeCellValue(cell, QVariant());
      return;
    }
    xlsx::writeCellValue(cell, replacePlaceholders(templateText, fill_.values, members, true));
  }

  // Rows and cells may leave out their references (each then follows the
  // one before); every one gets it written, so that moving them is exact.
  static void writeReferences(pugi::xml_node data) {
    int rowNumber = 0;
    for (pugi::xml_node row : data.children("row")) {
      rowNumber = row.attribute("r") ? row.attribute("r").as_int() : rowNumber + 1;
      if (!row.attribute("r")) row.append_attribute("r") = rowNumber;
      int column = 0;
      for (pugi::xml_node c : row.children("c")) {
        int parsedColumn = 0, parsedRow = 0;
        column = xlsx::parseRef(c.attribute("r").value(), parsedColumn, parsedRow) ? parsedColumn : column + 1;
        setCellRef(c, column, rowNumber);
      }
    }
  }

  bool fillFirstSheet(pugi::xml_node ws, QString& error) {
    pugi::xml_node data = ws.child("sheetData");
    writeReferences(data);
    const int templateRow = fill_.templateRow;
    // Column groups first, right to left, so each column stays where it was found.
    if (pugi::xml_node row = findRow(data, templateRow); row) {
      std::vector<std::pair<int, QString>> groups;
      for (pugi::xml_node c : row.children("c")) {
        const std::optional<QString> text = cellText(c);
        const std::optional<QString> name = text ? soleMember(*text) : std::nullopt;
        if (name && name->endsWith('*') && fill_.columnGroups.count(name->chopped(1)))
          groups.emplace_back(cellColumn(c), name->chopped(1));
      }
      std::sort(groups.rbegin(), groups.rend());
      for (const auto& [column, prefix] : groups)
        expandColumnGroup(ws, templateRow, column, fill_.columnGroups.at(prefix));
    }
    pugi::xml_node source = findRow(data, templateRow);
    if (!source) return fail(error, "на первом листе нет строки " + QString::number(templateRow));

    struct TemplateCell {
      int column;
      std::optional<QString> text;
    };
    std::vector<TemplateCell> cells;
    for (pugi::xml_node c : source.children("c")) {
      cells.push_back({cellColumn(c), cellText(c)});
      templateStyles_[cellColumn(c)] = c.attribute("s").as_int();
    }

    const int count = static_cast<int>(std::max<std::size_t>(fill_.rows.size(), 1));
    shiftSheet(ws, RefAxis::Row, templateRow, count - 1);
    // Merged cells inside the template row repeat on every data row.
    std::vector<std::pair<int, int>> rowMerges;
    for (pugi::xml_node m : ws.child("mergeCells").children("mergeCell")) {
      const std::string ref = m.attribute("ref").value();
      const std::size_t colon = ref.find(':');
      int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
      if (colon != std::string::npos && xlsx::parseRef(ref.substr(0, colon), c1, r1) &&
          xlsx::parseRef(ref.substr(colon + 1), c2, r2) && r1 == templateRow && r2 == templateRow)
        rowMerges.emplace_back(c1, c2);
    }
    // Every data row is made from the untouched template row.
    pugi::xml_document pristine;
    const pugi::xml_node pattern = pristine.append_copy(source);
    std::set<int> dataRows;
    pugi::xml_node previous = source;
    for (int k = 0; k < count; ++k) {
      pugi::xml_node row = data.insert_copy_after(pattern, previous);
      const int number = templateRow + k;
      row.attribute("r") = number;
      dataRows.insert(number);
      const QVariantMap* members = fill_.rows.empty() ? nullptr : &fill_.rows[static_cast<std::size_t>(k)];
      std::size_t index = 0;
      for (pugi::xml_node c : row.children("c")) {
        const TemplateCell& tc = cells[index++];
        setCellRef(c, tc.column, number);
        if (!members) {
          // No data: the first cell says so, the rest keep only their style.
          if (tc.column == 1)
            xlsx::writeCellValue(c, fill_.emptyText);
          else if (tc.text)
            xlsx::writeCellValue(c, replacePlaceholders(*tc.text, fill_.values, nullptr, true));
          continue;
        }
        if (tc.text) {
          fillCell(c, *tc.text, members);
        } else if (pugi::xml_node f = c.child("f")) {
          // A formula of the template row works on its own row in every copy.
          if (std::string(f.attribute("t").value()) == "shared") {
            for (const char* attr : {"t", "ref", "si"}) f.remove_attribute(attr);
            if (!f.text()) c.remove_child(f);  // the shared text lives in another cell
          }
          if (c.child("f"))
            f.text() = retargetRow(f.text().get(), templateRow, number, sheets_[0].name).c_str();
        }
      }
      if (!members && (cells.empty() || cells.front().column != 1)) {
        pugi::xml_node first = row.prepend_child("c");
        setCellRef(first, 1, number);
        xlsx::writeCellValue(first, fill_.emptyText);
      }
      if (k > 0)
        for (const auto& [c1, c2] : rowMerges)
          ws.child("mergeCells").append_child("mergeCell").append_attribute("ref") =
              (xlsx::cellRef(c1, number) + ":" + xlsx::cellRef(c2, number)).c_str();
      previous = row;
    }
    data.remove_child(source);
    if (pugi::xml_node merges = ws.child("mergeCells"); merges && merges.attribute("count"))
      merges.attribute("count") =
          static_cast<int>(std::distance(merges.children("mergeCell").begin(), merges.children("mergeCell").end()));
    replaceValues(data, dataRows);
    updateDimension(ws);
    protect(ws);
    return true;
  }

  static void updateDimension(pugi::xml_node ws) {
    int maxColumn = 1, maxRow = 1, minColumn = 0, minRow = 0;
    for (pugi::xml_node row : ws.child("sheetData").children("row"))
      for (pugi::xml_node c : row.children("c")) {
        int column = 0, r = 0;
        if (!xlsx::parseRef(c.attribute("r").value(), column, r)) continue;
        maxColumn = std::max(maxColumn, column);
        maxRow = std::max(maxRow, r);
        minColumn = minColumn == 0 ? column : std::min(minColumn, column);
        minRow = minRow == 0 ? r : std::min(minRow, r);
      }
    pugi::xml_node dim = ws.child("dimension");
    if (!dim) dim = ws.child("sheetPr") ? ws.insert_child_after("dimension", ws.child("sheetPr"))
                                        : ws.prepend_child("dimension");
    if (!dim.attribute("ref")) dim.append_attribute("ref");
    dim.attribute("ref") = (xlsx::cellRef(std::max(minColumn, 1), std::max(minRow, 1)) + ":" +
                            xlsx::cellRef(maxColumn, maxRow))
                               .c_str();
  }

  // No password: the sheet is read-only and nothing in it can be selected.
  static void protect(pugi::xml_node ws) {
    ws.remove_child("sheetProtection");
    pugi::xml_node after = ws.child("sheetCalcPr") ? ws.child("sheetCalcPr") : ws.child("sheetData");
    pugi::xml_node p = ws.insert_child_after("sheetProtection", after);
    for (const char* attr : {"sheet", "objects", "scenarios", "selectLockedCells", "selectUnlockedCells"})
      p.append_attribute(attr) = "1";
  }

  void dropCalcChain() {
    const std::string chain = "xl/calcChain.xml";
    if (!package_.find(chain)) return;
    package_.remove(chain);
    pugi::xml_document rels;
    if (parseXml(package_, "xl/_rels/workbook.xml.rels", rels)) {
      pugi::xml_node root = rels.child("Relationships");
      for (pugi::xml_node r = root.first_child(); r;) {
        pugi::xml_node next = r.next_sibling();
        if (std::string(r.attribute("Type").value()).ends_with("/calcChain")) root.remove_child(r);
        r = next;
      }
      package_.set("xl/_rels/workbook.xml.rels", xmlBytes(rels));
    }
    pugi::xml_document types;
    if (parseXml(package_, "[Content_Types].xml", types)) {
      pugi::xml_node root = types.child("Types");
      for (pugi::xml_node o = root.first_child(); o;) {
        pugi::xml_node next = o.next_sibling();
        if (std::string(o.attribute("PartName").value()) == "/" + chain) root.remove_child(o);
        o = next;
      }
      package_.set("[Content_Types].xml", xmlBytes(types));
    }
  }

  Package& package_;
  const XlsxTemplateFill& fill_;
  pugi::xml_document workbook_;
  pugi::xml_document styles_;
  std::string sharedPath_;
  std::string stylesPath_;
  std::vector<Sheet> sheets_;
  std::vector<QString> shared_;
  std::map<int, int> templateStyles_;  // template-row column -> its style
  std::map<int, int> dateStyles_;      // style -> the same style with a date format
  int dateFormatId_ = 0;
  bool stylesChanged_ = false;
};

}  // namespace

bool fillXlsxTemplate(const QString& templatePath, const QString& target, const XlsxTemplateFill& fill,
                      QString& error) {
  if (!QFileInfo::exists(templatePath)) {
    error = "Нет шаблона " + templatePath;
    return false;
  }
  Package package;
  if (!xlsx::readPackage(templatePath, package, error)) return false;
  Filler filler(package, fill);
  if (!filler.run(error)) return false;
  return xlsx::savePackage(package, target, error);
}

}  // namespace lumora::manager
