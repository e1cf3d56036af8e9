/*
 * Builds the grid model from a list reply. fill resets the model and decides from the table name
 * whether to take the record's columns. It then parses the payload into rows_ and turns every
 * shown cell into text in cells_. rowCount, columnCount and data read only cells_ and columns_,
 * while value, dataRows and rowId read the parsed JSON in rows_ through the row-list helpers.
 */
#include "manager/connection/ReplyTableModel.h"

#include <stdexcept>

#include "manager/connection/RowLists.h"
#include "records/JsonRows.h"

namespace lumora::manager {

ReplyTableModel::FillResult ReplyTableModel::fill(const TDataInfo& record) {
  beginResetModel();
  // An empty name_ (the first fill, or after forgetName) never counts as the same table, so the
  // columns are taken even when record.name is empty as well.
  const bool sameTable = !name_.empty() && name_ == record.name;
  if (!sameTable) columns_ = record.columns;
  nlohmann::ordered_json parsed = parseRows(record.data);
  const int n = lumora::rowCount(parsed);
  // A negative count means the payload is no row list. name_ is not updated here, so the next fill
  // compares against the last good table.
  if (n < 0) {
    // The old rows stay under the new columns; cells of columns the old
    // rows never had stay empty.
    for (auto& row : cells_) row.resize(static_cast<int>(columns_.size()));
    endResetModel();
    return FillResult::BadPayload;
  }
  rows_ = std::move(parsed);
  // An empty list (n = 0) still shows one row: "num" reads "1" and every other cell is read beyond
  // the list, which leaves it empty.
  const int shown = n == 0 ? 1 : n;
  cells_.clear();
  cells_.resize(shown);
  for (int i = 0; i < shown; ++i) {
    auto& row = cells_[i];
    row.reserve(static_cast<int>(columns_.size()));
    for (const TColumnInfo& column : columns_) {
      if (column.field == "num") {
        // The number follows the shown position, so the third row reads "3" whatever the payload
        // holds.
        row.push_back(QString::number(i + 1));
      } else if (column.field.find("_date") != std::string::npos) {
        // A damaged date shows as an empty cell rather than stopping the list.
        try {
          row.push_back(QString::fromStdString(dateText(lumora::rowValue(rows_, i, column.field))));
        } catch (const std::exception&) {
          row.push_back(QString());
        }
      } else {
        row.push_back(QString::fromStdString(lumora::rowValue(rows_, i, column.field)));
      }
    }
  }
  name_ = record.name;
  endResetModel();
  return sameTable ? FillResult::SameTable : FillResult::NewTable;
}

int ReplyTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cells_.size(); }

int ReplyTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ReplyTableModel::data(const QModelIndex& index, int role) const {
  // Checking against each row's own width also covers rows that were resized after a bad payload.
  if (!index.isValid() || index.row() >= cells_.size() || index.column() >= cells_[index.row()].size()) return {};
  const QString& cell = cells_[index.row()][index.column()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return cell;
  if (role == SortRole) {
    bool isNumber = false;
    const double number = cell.toDouble(&isNumber);
    // Numeric cells sort as numbers, so "9" comes before "10".
    if (isNumber) return number;
    if (columns_[index.column()].field.find("_date") != std::string::npos) {
      // Sort dates by their day number, not by their text.
      bool ok = false;
      // The date cell's text does not parse as a number, so the raw payload value is read instead.
      // Text that is neither falls back to lowercase, which makes ordering ignore letter case.
      const double day = QString::fromStdString(value(index.row(), columns_[index.column()].field)).toDouble(&ok);
      if (ok) return day;
    }
    return cell.toLower();
  }
  return {};
}

QVariant ReplyTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Vertical headers number the rows from 1.
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
  return QString::fromStdString(columns_[section].capt);
}

// A negative count from a non-list is clamped to 0. rows_ changes only on a successful fill.
int ReplyTableModel::dataRows() const { return std::max(0, lumora::rowCount(rows_)); }

std::string ReplyTableModel::value(int row, std::string_view field) const { return lumora::rowValue(rows_, row, field); }

std::int64_t ReplyTableModel::rowId(int row) const {
  // When dataRows is 0, the placeholder row 0 is out of range and gets -1.
  if (row < 0 || row >= dataRows()) return -1;
  return idAt(rows_, row);
}

}  // namespace lumora::manager
