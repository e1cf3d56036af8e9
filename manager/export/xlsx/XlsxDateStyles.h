#pragma once
// Date cells of a template fill: a template cell's style is kept, and where
// it has no date format a copy of it with one is added to the workbook's
// styles, once per style.
#include <map>

namespace pugi {
class xml_document;
}

namespace lumora::manager::xlsx {

class DateStyles {
 public:
  // styles: the workbook's parsed styles part; empty when it has none (then
  // every style stays as it is).
  explicit DateStyles(pugi::xml_document& styles) : styles_(styles) {}

  // The style for a date in a cell whose template style is source.
  int dateStyle(int source);
  // Whether the styles part gained a style and must be written back.
  bool changed() const { return changed_; }

 private:
  // A date format the template chose is kept; "General" and number formats
  // (office programs write their own "General" under a custom id) are not.
  bool isDateFormat(int id) const;
  // The number format "dd.mm.yyyy hh:mm:ss", added on first use.
  int dateFormatId();

  pugi::xml_document& styles_;
  std::map<int, int> dateStyles_;  // style -> the same style with a date format
  int dateFormatId_ = 0;
  bool changed_ = false;
};

}  // namespace lumora::manager::xlsx
