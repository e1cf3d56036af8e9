/*
 * Reads and writes the XML parts of a workbook package held in memory, by part name.
 * readWorkbookParts parses xl/workbook.xml and its relationships, maps each sheet's relationship
 * id to a part path, and finds the shared strings and styles paths, so it runs before
 * readSharedStrings. requestFullCalculation edits the parsed workbook document, which the caller
 * writes back with xmlBytes. dropCalcChain edits the package itself.
 */
#include "manager/export/xlsx/XlsxWorkbook.h"

#include <QDir>
#include <map>
#include <pugixml.hpp>
#include <sstream>

namespace lumora::manager::xlsx {

bool parseXml(const Package& package, const std::string& name, pugi::xml_document& doc) {
  const QByteArray* data = package.find(name);
  // parse_ws_pcdata_single keeps whitespace-only text when it is an element's only child, so a
  // cell text of a single space survives the round trip.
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
    // "r:id" matches localName "id" just as a bare "id" does; the first match wins, and a missing
    // attribute gives the same empty string as an empty value.
    if ((colon == std::string::npos ? n : n.substr(colon + 1)) == localName) return a.value();
  }
  return {};
}

std::string partPath(const std::string& folder, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  // With folder "xl/", target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and
  // "../docProps/app.xml" gives "docProps/app.xml"; a leading slash marks a path from the package
  // root.
  return QDir::cleanPath(QString::fromStdString(folder + target)).toStdString();
}

bool readWorkbookParts(const Package& package, pugi::xml_document& workbook, WorkbookParts& parts, QString& why) {
  if (!parseXml(package, "xl/workbook.xml", workbook)) {
    why = "нет книги xl/workbook.xml";
    return false;
  }
  pugi::xml_document rels;
  if (!parseXml(package, "xl/_rels/workbook.xml.rels", rels)) {
    why = "нет связей книги";
    return false;
  }
  std::map<std::string, std::string> targets;
  for (pugi::xml_node r : rels.child("Relationships").children("Relationship")) {
    const std::string type = r.attribute("Type").value();
    const std::string path = partPath("xl/", r.attribute("Target").value());
    // Types are matched by their ending, whatever namespace they start with; when two
    // relationships share a type, the later one wins.
    targets[r.attribute("Id").value()] = path;
    if (type.ends_with("/sharedStrings")) parts.sharedStringsPath = path;
    if (type.ends_with("/styles")) parts.stylesPath = path;
  }
  for (pugi::xml_node s : workbook.child("workbook").child("sheets").children("sheet")) {
    const auto it = targets.find(attrOf(s, "id"));
    // A sheet whose id names no relationship is skipped silently; parts.sheets is appended to, so
    // parts should come in empty.
    if (it != targets.end()) parts.sheets.push_back({s.attribute("name").value(), it->second});
  }
  if (parts.sheets.empty()) {
    why = "в книге нет листов";
    return false;
  }
  return true;
}

std::vector<QString> readSharedStrings(const Package& package, const std::string& path) {
  std::vector<QString> shared;
  pugi::xml_document doc;
  if (path.empty() || !parseXml(package, path, doc)) return shared;
  for (pugi::xml_node si : doc.child("sst").children("si")) {
    std::string text;
    if (pugi::xml_node t = si.child("t")) text = t.text().get();
    // Rich text keeps its pieces in runs, which are joined here; each entry's position matches the
    // shared string index that cells use.
    for (pugi::xml_node r : si.children("r")) text += r.child("t").text().get();
    shared.push_back(QString::fromStdString(text));
  }
  return shared;
}

void requestFullCalculation(pugi::xml_document& workbook) {
  pugi::xml_node wb = workbook.child("workbook");
  pugi::xml_node calc = wb.child("calcPr");
  if (!calc) {
    // The schema fixes the order of a workbook's parts.
    pugi::xml_node after;
    for (const char* name : {"sheets", "functionGroups", "externalReferences", "definedNames"})
      if (wb.child(name)) after = wb.child(name);
    calc = wb.insert_child_after("calcPr", after);
  }
  if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
  // Set whether or not the attribute was there, so a template holding "0" is overridden.
  calc.attribute("fullCalcOnLoad") = "1";
}

namespace {

// Removes the children of root for which drop holds.
template <class Drop>
void removeChildren(pugi::xml_node root, Drop drop) {
  for (pugi::xml_node n = root.first_child(); n;) {
    // The next sibling is taken before removal, since a removed node no longer leads to the rest.
    pugi::xml_node next = n.next_sibling();
    if (drop(n)) root.remove_child(n);
    n = next;
  }
}

}  // namespace

void dropCalcChain(Package& package) {
  const std::string chain = "xl/calcChain.xml";
  // Without a chain the relationships and content types are left untouched.
  if (!package.find(chain)) return;
  package.remove(chain);
  pugi::xml_document rels;
  if (parseXml(package, "xl/_rels/workbook.xml.rels", rels)) {
    removeChildren(rels.child("Relationships"),
                   [](pugi::xml_node r) { return std::string(r.attribute("Type").value()).ends_with("/calcChain"); });
    package.set("xl/_rels/workbook.xml.rels", xmlBytes(rels));
  }
  pugi::xml_document types;
  if (parseXml(package, "[Content_Types].xml", types)) {
    removeChildren(types.child("Types"),
                   [&](pugi::xml_node o) { return std::string(o.attribute("PartName").value()) == "/" + chain; });
    package.set("[Content_Types].xml", xmlBytes(types));
  }
}

}  // namespace lumora::manager::xlsx
