#include "manager/export/xlsx/XlsxReferences.h"

#include <algorithm>
#include <cctype>

#include "manager/export/xlsx/XlsxPackage.h"

namespace lumora::manager {

namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// A reference at text[i]: optional $, letters, optional $, digits.
bool matchRef(const std::string& text, std::size_t i, std::size_t& end, int& column, int& row) {
  std::size_t j = i;
  if (j < text.size() && text[j] == '$') ++j;
  const std::size_t letters = j;
  while (j < text.size() && text[j] >= 'A' && text[j] <= 'Z') ++j;
  if (j == letters || j - letters > 3) return false;
  if (j < text.size() && text[j] == '$') ++j;
  const std::size_t digits = j;
  while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
  if (j == digits || j - digits > 7) return false;
  // A function name such as LOG10( or a longer name is no reference.
  if (j < text.size() && (isNameChar(text[j]) || text[j] == '(')) return false;
  if (!xlsx::parseRef(std::string_view(text).substr(i, j - i), column, row)) return false;
  end = j;
  return true;
}

std::string rewriteRef(const std::string& ref, RefAxis axis, int value) {
  // Keeps the dollar signs where they were.
  std::string out;
  std::size_t i = 0;
  if (ref[i] == '$') out += ref[i++];
  std::size_t j = i;
  while (j < ref.size() && ref[j] >= 'A' && ref[j] <= 'Z') ++j;
  std::string letters = ref.substr(i, j - i);
  std::string rest = ref.substr(j);
  std::string dollar;
  if (!rest.empty() && rest[0] == '$') {
    dollar = "$";
    rest.erase(0, 1);
  }
  if (axis == RefAxis::Column) letters = xlsx::columnName(value);
  else rest = std::to_string(value);
  return out + letters + dollar + rest;
}

// The sheet name written before "!" ending at text[bang], unquoted.
std::string qualifierBefore(const std::string& text, std::size_t bang) {
  if (bang == 0) return {};
  if (text[bang - 1] == '\'') {
    std::size_t k = bang - 1;
    std::string name;
    while (k > 0) {
      --k;
      if (text[k] == '\'') {
        if (k > 0 && text[k - 1] == '\'') {
          name.insert(name.begin(), '\'');
          --k;
          continue;
        }
        return name;
      }
      name.insert(name.begin(), text[k]);
    }
    return name;
  }
  std::size_t k = bang;
  while (k > 0 && (isNameChar(text[k - 1]) || static_cast<unsigned char>(text[k - 1]) >= 0x80)) --k;
  return text.substr(k, bang - k);
}

}  // namespace

namespace {

// One reference or range found in a formula or a range list; returns its
// replacement text.
struct FoundRef {
  std::string first, second;  // second empty for a single cell
  int column1 = 0, row1 = 0, column2 = 0, row2 = 0;
};

// Walks text and lets change rewrite each reference to this sheet, leaving
// string literals, function names and other sheets' references alone.
template <typename Change>
std::string rewriteReferences(const std::string& text, const std::string& sheetName, bool qualifiedOnly,
                              Change change) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {  // a string literal or a quoted sheet name is copied as it is
      std::size_t j = i + 1;
      while (j < text.size()) {
        if (text[j] == c && j + 1 < text.size() && text[j + 1] == c) j += 2;
        else if (text[j] == c) break;
        else ++j;
      }
      out.append(text, i, std::min(j + 1, text.size()) - i);
      i = j + 1;
      continue;
    }
    const bool boundary = i == 0 || !(isNameChar(text[i - 1]) || text[i - 1] == '$' ||
                                      static_cast<unsigned char>(text[i - 1]) >= 0x80);
    FoundRef ref;
    std::size_t end = 0;
    if ((boundary || text[i - 1] == '!') && (c == '$' || (c >= 'A' && c <= 'Z')) &&
        matchRef(text, i, end, ref.column1, ref.row1)) {
      const bool qualified = i > 0 && text[i - 1] == '!';
      const bool ours = qualified ? qualifierBefore(text, i - 1) == sheetName : !qualifiedOnly;
      // A range: the second end follows a colon.
      std::size_t end2 = 0;
      const bool range = end < text.size() && text[end] == ':' && matchRef(text, end + 1, end2, ref.column2, ref.row2);
      const std::size_t stop = range ? end2 : end;
      if (!ours) {
        out.append(text, i, stop - i);
      } else {
        ref.first = text.substr(i, end - i);
        if (range) ref.second = text.substr(end + 1, end2 - end - 1);
        out += change(ref);
      }
      i = stop;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string shiftReferences(const std::string& text, RefAxis axis, int pivot, int added, const std::string& sheetName,
                            bool qualifiedOnly) {
  if (added == 0) return text;
  auto pick = [axis](int column, int row) { return axis == RefAxis::Row ? row : column; };
  return rewriteReferences(text, sheetName, qualifiedOnly, [&](const FoundRef& ref) {
    const int v1 = pick(ref.column1, ref.row1);
    std::string out = v1 > pivot ? rewriteRef(ref.first, axis, v1 + added) : ref.first;
    if (ref.second.empty()) return out;
    const int v2 = pick(ref.column2, ref.row2);
    return out + ":" + (v2 >= pivot && v1 <= v2 ? rewriteRef(ref.second, axis, v2 + added) : ref.second);
  });
}

std::string retargetRow(const std::string& formula, int templateRow, int row, const std::string& sheetName) {
  auto move = [&](const std::string& ref, int r) {
    // "$3" stays: the template anchored it on purpose.
    const bool anchored = ref.find('$', 1) != std::string::npos;
    return r == templateRow && !anchored ? rewriteRef(ref, RefAxis::Row, row) : ref;
  };
  return rewriteReferences(formula, sheetName, false, [&](const FoundRef& ref) {
    std::string out = move(ref.first, ref.row1);
    return ref.second.empty() ? out : out + ":" + move(ref.second, ref.row2);
  });
}

}  // namespace lumora::manager
