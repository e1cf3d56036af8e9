/*
 * Turns rows into .xlsx files in two ways. writeTableXlsx builds a one-sheet workbook from
 * scratch: fixed package parts and styles are kept as text, the workbook and sheet XML are built
 * with pugixml, cells are written by the xlsx helpers, and savePackage zips the result.
 * exportTable instead converts server JSON rows into QVariant maps through cellValue, adds the row
 * number, legend and subject columns, and leaves the layout to fillXlsxTemplate and the template
 * chosen by templatePath. cellValue decides for each member whether its value becomes a number, a
 * date or text.
 */
#include "manager/export/SpreadsheetExport.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <pugixml.hpp>
#include <sstream>

#include "manager/export/xlsx/XlsxPackage.h"
#include "manager/export/xlsx/XlsxTemplate.h"

namespace lumora::manager {

namespace {

// Raw format adds no indentation or line breaks, so the part holds only the whitespace the cells
// carry.
QByteArray xmlBytes(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return QByteArray::fromStdString(out.str());
}

QByteArray textBytes(const char* text) { return QByteArray(text); }

// The spreadsheet's limits on sheet names: 31 characters, none of []:*?/\.
QString sheetName(const QString& title) {
  // Drops the forbidden characters and control characters before trimming and cutting, so removed
  // characters do not count toward the 31. Example: "a/b?" becomes "ab".
  QString name;
  for (QChar ch : title)
    if (!QStringLiteral("[]:*?/\\").contains(ch) && ch.unicode() >= 0x20) name.append(ch);
  name = name.trimmed().left(31);
  while (name.startsWith('\'')) name.remove(0, 1);
  while (name.endsWith('\'')) name.chop(1);
  // Apostrophes are stripped only at the ends. A title that ends up empty gets a fixed default
  // name, so the workbook always has a non-empty sheet name.
  return name.isEmpty() ? QStringLiteral("Лист1") : name;
}

// Style indexes of the plain workbook's styles.xml below.
constexpr int kBoldStyle = 1;
// These must stay equal to the xf positions in cellXfs below: 2 uses numFmt 164 (day only) and 3
// uses 165 (day and time). Reordering the xf elements breaks them.
constexpr int kDateStyle = 2;
constexpr int kDateTimeStyle = 3;

// The cellXfs count of 4 matches the four xf entries that the style constants index.
const char* const kPlainStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="dd\.mm\.yyyy"/>)"
    R"(<numFmt numFmtId="165" formatCode="dd\.mm\.yyyy\ hh:mm:ss"/></numFmts>)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
    R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// Overrides name the three XML parts writeTableXlsx stores; the two .rels parts are covered by the
// rels Default.
const char* const kPlainContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

const char* const kPlainRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// rId1 is the id that the workbook's sheet entry refers to through r:id.
const char* const kPlainWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

const char* const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace

// Builds workbook.xml with one sheet pointing at rId1, then sheet1.xml, then stores six parts and
// zips them. It returns false only when savePackage fails, with that error.
bool writeTableXlsx(const QString& target, const QString& sheetTitle, const QStringList& headers,
                    const std::vector<std::vector<QVariant>>& rows, QString& error) {
  pugi::xml_document workbook;
  workbook.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  pugi::xml_node wb = workbook.append_child("workbook");
  wb.append_attribute("xmlns") = kMainNs;
  wb.append_attribute("xmlns:r") = kRelNs;
  pugi::xml_node sheetEntry = wb.append_child("sheets").append_child("sheet");
  sheetEntry.append_attribute("name") = sheetName(sheetTitle).toStdString().c_str();
  sheetEntry.append_attribute("sheetId") = 1;
  sheetEntry.append_attribute("r:id") = "rId1";

  pugi::xml_document sheet;
  sheet.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  pugi::xml_node ws = sheet.append_child("worksheet");
  ws.append_attribute("xmlns") = kMainNs;
  ws.append_attribute("xmlns:r") = kRelNs;
  // The used range spans the widest of the header and all rows, and height counts a header row.
  // Example: 3 headers and 2 rows of 4 values give width 4, height 3 and ref "A1:D3".
  std::size_t width = static_cast<std::size_t>(headers.size());
  for (const auto& row : rows) width = std::max(width, row.size());
  const std::size_t height = rows.size() + 1;
  ws.append_child("dimension").append_attribute("ref") =
      (width == 0 ? std::string("A1")
                  : "A1:" + xlsx::cellRef(static_cast<int>(width), static_cast<int>(height)))
          .c_str();
  if (!headers.isEmpty()) {
    // The header row stays visible while the rows scroll.
    pugi::xml_node pane = ws.append_child("sheetViews").append_child("sheetView");
    pane.append_attribute("workbookViewId") = 0;
    pugi::xml_node p = pane.append_child("pane");
    p.append_attribute("ySplit") = 1;
    p.append_attribute("topLeftCell") = "A2";
    p.append_attribute("activePane") = "bottomLeft";
    p.append_attribute("state") = "frozen";
  }
  pugi::xml_node data = ws.append_child("sheetData");
  // Row numbers are 1-based and passed in. Empty values get no cell element, but the column letter
  // still follows the value's index, so a gap keeps later values in their columns.
  auto addRow = [&](int number, const std::vector<QVariant>& values, bool header) {
    pugi::xml_node row = data.append_child("row");
    row.append_attribute("r") = number;
    for (std::size_t c = 0; c < values.size(); ++c) {
      const xlsx::CellKind kind = xlsx::cellKind(values[c]);
      if (kind == xlsx::CellKind::Empty) continue;
      pugi::xml_node cell = row.append_child("c");
      cell.append_attribute("r") = xlsx::cellRef(static_cast<int>(c) + 1, number).c_str();
      int style = 0;
      // Header cells are bold whatever their type. A QDate gets the day format and a QDateTime the
      // day-and-time format; numbers and text keep style 0 and carry no s attribute.
      if (header)
        style = kBoldStyle;
      else if (kind == xlsx::CellKind::Date)
        style = values[c].typeId() == QMetaType::QDate ? kDateStyle : kDateTimeStyle;
      if (style != 0) cell.append_attribute("s") = style;
      xlsx::writeCellValue(cell, values[c]);
    }
  };
  // Data starts in row 2 with headers and in row 1 without, which matches the frozen pane being
  // added only with headers.
  int number = 1;
  if (!headers.isEmpty()) {
    std::vector<QVariant> captions;
    for (const QString& caption : headers) captions.emplace_back(caption);
    addRow(number++, captions, true);
  }
  for (const auto& row : rows) addRow(number++, row, false);

  // Parts are stored in this order; set replaces a part of the same name in place.
  xlsx::Package package;
  package.set("[Content_Types].xml", textBytes(kPlainContentTypes));
  package.set("_rels/.rels", textBytes(kPlainRootRels));
  package.set("xl/workbook.xml", xmlBytes(workbook));
  package.set("xl/_rels/workbook.xml.rels", textBytes(kPlainWorkbookRels));
  package.set("xl/styles.xml", textBytes(kPlainStyles));
  package.set("xl/worksheets/sheet1.xml", xmlBytes(sheet));
  return xlsx::savePackage(package, target, error);
}

namespace {

// Plain decimal numbers only: "007", "1e5" or " 5" stay text as typed.
bool plainNumber(const std::string& text, double& value) {
  // Accepts an optional minus, then 1 to 15 whole digits without a leading zero (unless the whole
  // part is just 0), then optionally a dot with at least one digit, with nothing after. "-0.5" and
  // "12" pass; "5." and "+3" fail. The 15-digit cap keeps longer digit strings as text, since a
  // double keeps only about 15 significant decimal digits.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  const std::size_t whole = i - digits;
  if (whole == 0 || (whole > 1 && text[digits] == '0') || whole > 15) return false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == fraction) return false;
  }
  if (i != text.size()) return false;
  bool ok = false;
  value = QString::fromStdString(text).toDouble(&ok);
  return ok;
}

// Names and addresses are text even when they look like numbers.
bool textField(const std::string& field) {
  // Matches any field ending in name, such as test_name, plus info and fio.
  return field.ends_with("name") || field == "info" || field == "fio";
}

// Converts a day number to a moment: whole days from the epoch plus the fraction as time of day,
// rounded to the second. Example: 1.25 gives the day after the epoch at 06:00.
QDateTime dayNumberMoment(double days) {
  const qint64 seconds = static_cast<qint64>(std::llround(days * 86400.0));
  return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addSecs(seconds);
}

}  // namespace

QVariant cellValue(const std::string& field, const nlohmann::ordered_json& value) {
  // Null gives an invalid QVariant, which writes no cell, and booleans become 1 or 0.
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Any field containing _date is read as a day number, whether it arrives as a JSON number or as
  // text.
  const bool date = field.find("_date") != std::string::npos;
  if (value.is_number()) {
    const double number = value.get<double>();
    return date ? QVariant(dayNumberMoment(number)) : QVariant(number);
  }
  // Non-string values such as arrays or objects are kept as their JSON text.
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  double number = 0;
  // Date text that is not a finite number falls through to plain text and is never tried as a
  // number. Empty date text returns an empty string, which writes no cell. Text fields never
  // become numbers, even when plainNumber would accept them.
  if (date && !text.empty()) {
    bool ok = false;
    const double days = QString::fromStdString(text).toDouble(&ok);
    if (ok && std::isfinite(days)) return dayNumberMoment(days);
  } else if (!textField(field) && plainNumber(text, number)) {
    return number;
  }
  return QString::fromStdString(text);
}

bool exportTable(const QString& templatePath, const QString& target, const std::string& table,
                 const std::vector<TColumnInfo>& columns, const nlohmann::ordered_json& rows,
                 const QString& legend, const QDate& today, QString& error) {
  // Only the two tables with templates are accepted; anything else fails before the template is
  // read.
  if (table != "results" && table != "svodn") {
    error = "Для этого списка нет шаблона ведомости";
    return false;
  }
  if (!rows.is_array()) {
    error = "Список не получен";
    return false;
  }
  XlsxTemplateFill fill;
  fill.emptyText = kNoDataText;
  fill.values["now"] = today.toString("dd.MM.yyyy");
  QString subjects = legend;
  subjects.replace("\r\n", "\n");
  // subj carries the legend only for the summary, with CRLF pairs turned into single line feeds;
  // for results it is set empty.
  fill.values["subj"] = table == "svodn" ? subjects : QString();
  auto& tests = fill.columnGroups["subj"];
  for (const TColumnInfo& column : columns) {
    const std::string& f = column.field;
    // Only fields named subj followed by one or more digits join the subj column group, in reply
    // order, each with its caption. "subj12" joins; "subj" alone and "subjA" do not.
    if (f.size() > 4 && f.starts_with("subj") &&
        std::all_of(f.begin() + 4, f.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      tests.emplace_back(QString::fromStdString(f), QString::fromStdString(column.capt));
  }
  int k = 0;
  for (const auto& row : rows) {
    QVariantMap members;
    if (row.is_object())
      for (const auto& [field, value] : row.items())
        members.insert(QString::fromStdString(field), cellValue(field, value));
    // num counts every row from 1, including rows that are not JSON objects, which get only num. A
    // member named num from the server is replaced by this number.
    members.insert("num", ++k);
    fill.rows.push_back(std::move(members));
  }
  return fillXlsxTemplate(templatePath, target, fill, error);
}

QString templatePath(const QString& programDir, const std::string& table) {
  QString file;
  if (table == "results")
    file = "main.xlsx";
  else if (table == "svodn")
    file = "svodn.xlsx";
  else
    return {};
  // Goes one folder up from programDir into templates, and cleanPath resolves the "..". Example:
  // "a/bin" gives "a/templates/main.xlsx".
  return QDir::cleanPath(QDir(programDir).filePath("../templates/" + file));
}

}  // namespace lumora::manager
