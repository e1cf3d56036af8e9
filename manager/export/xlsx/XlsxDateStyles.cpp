/*
 * Gives the date cells of a filled template a date number format while keeping the rest of each
 * template cell's look. dateStyle looks up the cell's xf in cellXfs and keeps it when its number
 * format already shows dates. Otherwise it appends a copy that uses the day-and-time format from
 * dateFormatId, and it remembers the answer per source style. The styles document is edited in
 * place, and changed tells the caller whether it must be saved back.
 */
#include "manager/export/xlsx/XlsxDateStyles.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace lumora::manager::xlsx {

int DateStyles::dateStyle(int source) {
  if (!styles_) return source;
  // Cached per source, so a style is copied at most once however many date cells use it.
  if (auto it = dateStyles_.find(source); it != dateStyles_.end()) return it->second;
  pugi::xml_node xfs = styles_.child("styleSheet").child("cellXfs");
  std::vector<pugi::xml_node> list;
  for (pugi::xml_node xf : xfs.children("xf")) list.push_back(xf);
  int result = source;
  // An index outside cellXfs is returned unchanged. Example: with 4 xf entries and source 2
  // lacking a date format, the copy becomes index 4 and count becomes 5; only its number format
  // differs from the source.
  if (source >= 0 && source < static_cast<int>(list.size()) &&
      !isDateFormat(list[static_cast<std::size_t>(source)].attribute("numFmtId").as_int())) {
    const int formatId = dateFormatId();
    pugi::xml_node copy = xfs.append_copy(list[static_cast<std::size_t>(source)]);
    copy.attribute("numFmtId") = formatId;
    if (!copy.attribute("applyNumberFormat")) copy.append_attribute("applyNumberFormat");
    copy.attribute("applyNumberFormat") = "1";
    result = static_cast<int>(list.size());
    if (!xfs.attribute("count")) xfs.append_attribute("count");
    xfs.attribute("count") = result + 1;
    changed_ = true;
  }
  dateStyles_[source] = result;
  return result;
}

int DateStyles::dateFormatId() {
  // The format is added at most once. With no numFmt present the id is 164; otherwise it is one
  // above the highest id present, for example 171 after a 170.
  if (dateFormatId_ != 0) return dateFormatId_;
  pugi::xml_node sheet = styles_.child("styleSheet");
  pugi::xml_node fmts = sheet.child("numFmts");
  if (!fmts) fmts = sheet.prepend_child("numFmts");
  int id = 163;
  for (pugi::xml_node f : fmts.children("numFmt")) id = std::max(id, f.attribute("numFmtId").as_int());
  dateFormatId_ = id + 1;
  pugi::xml_node f = fmts.append_child("numFmt");
  f.append_attribute("numFmtId") = dateFormatId_;
  f.append_attribute("formatCode") = "dd\\.mm\\.yyyy\\ hh:mm:ss";
  if (!fmts.attribute("count")) fmts.append_attribute("count");
  // count is recounted from the children rather than incremented, so it is right even when the
  // attribute was missing.
  fmts.attribute("count") = static_cast<int>(std::distance(fmts.children("numFmt").begin(), fmts.children("numFmt").end()));
  return dateFormatId_;
}

bool DateStyles::isDateFormat(int id) const {
  // These built-in ids count as date formats without looking for a definition.
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
    return true;
  for (pugi::xml_node f : styles_.child("styleSheet").child("numFmts").children("numFmt")) {
    if (f.attribute("numFmtId").as_int() != id) continue;
    const std::string code = f.attribute("formatCode").value();
    bool quoted = false;
    int bracket = 0;
    // Scans the format code, skipping quoted text, the character after a backslash, and bracketed
    // parts such as colors. It reports a date when any day, month, year, hour or second letter
    // remains. "0.00" is not a date; "dd.mm" is. Only the first definition with a matching id is
    // examined.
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

}  // namespace lumora::manager::xlsx
