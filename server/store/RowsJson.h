#pragma once
// The row list JSON a query answers with, written the same way by every
// store so that no caller can tell the engines apart: an array of objects,
// one per row, each value a JSON string (NULL as "").
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::store {

// Appends text as a JSON string: quote, backslash and control characters
// escaped, non-ASCII as it is, invalid UTF-8 bytes as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
// Shortest text that reads back as the same double, with a point and
// without an exponent for ordinary magnitudes.
std::string FormatReal(double value);

// Writes one row list as its rows arrive, so that a query need not be held
// twice. Call column() for every column, then per row beginRow(), cell()
// once per column in order, endRow(); finish() closes the list.
class RowsJsonWriter {
 public:
  // limit > 0 bounds the answer's length: endRow() turns false once past it.
  explicit RowsJsonWriter(std::size_t limit = 0) : limit_(limit) {}

  void column(std::string_view name);
  void beginRow();
  // The value as text (NULL as empty).
  void cell(std::string_view text);
  // False when the answer has grown past the limit.
  bool endRow();
  std::string finish();

 private:
  std::size_t limit_;
  std::vector<std::string> names_;  // already quoted
  std::string out_ = "[";
  bool firstRow_ = true;
  std::size_t cell_ = 0;
};

}  // namespace lumora::store
