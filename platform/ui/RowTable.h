#pragma once
// A table for the application's lists: fixed columns, one row height, and a
// widget per cell that the data source makes and keeps (the table shows the
// cell but never deletes it). Selection is by row index; a double click sends
// the double action with the clicked row; rows are dragged on a private data
// type whose bytes the data source writes and reads, so only our own tables
// and our own data take part.
//
// Main thread only; the data source is unretained (set it to null before it goes).
#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace Vantrel::Platform {

// The data type of dragged rows; other applications never offer it.
inline constexpr const char* kRowTableDragType = "application/x-vantrel-rows";

class RowTable;

class RowTableDataSource {
 public:
  virtual ~RowTableDataSource() = default;
  virtual int numberOfRows(RowTable& table) = 0;
  // The cell of `row` in the column `column` (null: none). Owned by the source.
  virtual QWidget* viewForCell(RowTable& table, const std::string& column, int row) = 0;
  // The height of `row`; the table's row height unless the source says otherwise.
  virtual int heightOfRow(RowTable& table, int row);
  // A click asks before it selects `row`.
  virtual bool shouldSelectRow(RowTable&, int) { return true; }
  // What row `row` shows, kept from one reload to the next (null: unknown).
  // When every row has one, a reload moves, inserts and removes rows by it,
  // so cells that only changed place are not handed from row to row.
  virtual const void* rowIdentity(RowTable&, int) { return nullptr; }
  // The user changed the selection (click, Ctrl-click, keys); never sent for
  // the table's own calls (selectRowIndexes, reloads).
  virtual void selectionDidChange(RowTable&) {}
  // The dragged rows' data; empty: the rows cannot be dragged.
  virtual QByteArray dragDataForRows(RowTable&, const std::vector<int>&) { return {}; }
  // A drop of `data` above `row` (the row count: below the last); false refuses it.
  virtual bool acceptDrop(RowTable&, const QByteArray&, int) { return false; }
};

class RowTable {
 public:
  struct Column {
    std::string identifier;
    int width = 0;  // 0 for the last column: it takes the rest of the table's width
  };
  virtual ~RowTable() = default;
  virtual QWidget* widget() = 0;
  virtual const std::vector<Column>& columns() const = 0;
  virtual int rowHeight() const = 0;
  virtual void setDataSource(RowTableDataSource* source) = 0;
  // Asks the data source again for every row (reloadData) or for one row. A
  // cell the source hands back again stays where it is, so a reload of an
  // unchanged list moves no widget.
  virtual void reloadData() = 0;
  virtual void reloadRow(int row) = 0;
  // Selected rows in ascending order; selectedRow() is the last selected, -1 for none.
  virtual std::vector<int> selectedRowIndexes() const = 0;
  virtual int selectedRow() const = 0;
  // Indexes outside the rows are left out.
  virtual void selectRowIndexes(const std::vector<int>& rows, bool extend) = 0;
  virtual void scrollRowToVisible(int row) = 0;
  virtual void setDoubleAction(std::function<void(int clickedRow)> action) = 0;
  // Whether drops are taken (only then does acceptDrop run).
  virtual void setAcceptsDrops(bool accepts) = 0;
};

inline int RowTableDataSource::heightOfRow(RowTable& table, int) { return table.rowHeight(); }

}  // namespace Vantrel::Platform
