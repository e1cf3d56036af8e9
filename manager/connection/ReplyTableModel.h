#pragma once
// The grid's model over a list reply: the columns the server names (field,
// caption, width) and the rows of its payload. One fill follows the grid
// rules of the command protocol: a new table brings its columns, the same
// table keeps them; "num" numbers the rows as shown; "_date" members show as
// date and time; an empty list shows one empty row.
#include <QAbstractTableModel>
#include <QString>
#include <QVector>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/DataInfo.h"

namespace lumora::manager {

inline const QString kBadPayload = "Ошибка входящий данных";

class ReplyTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Raw value for sorting: numbers sort as numbers, other cells as text.
  static constexpr int SortRole = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;

  enum class FillResult {
    NewTable,   // another table than before: columns replaced, first row to select
    SameTable,  // the same table again: columns and widths stay
    BadPayload, // the payload is no row list: rows unchanged (new columns already in place)
  };
  FillResult fill(const TDataInfo& record);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const std::string& name() const { return name_; }
  // The next fill is a new table even under the same name (its columns
  // may differ, as a summary's do).
  void forgetName() { name_.clear(); }
  const std::vector<TColumnInfo>& columns() const { return columns_; }
  const nlohmann::ordered_json& rows() const { return rows_; }
  // Rows the server sent (the shown row of an empty list is none of them).
  int dataRows() const;
  // A member of row (0-based) as text; empty beyond the list.
  std::string value(int row, std::string_view field) const;
  // The row's "id", or -1 when it is not an integer: that row gets no actions.
  std::int64_t rowId(int row) const;

 private:
  std::string name_;
  std::vector<TColumnInfo> columns_;
  nlohmann::ordered_json rows_ = nlohmann::ordered_json::array();
  QVector<QVector<QString>> cells_;
};

}  // namespace lumora::manager
