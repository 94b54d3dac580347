#pragma once
// A row table for tests: it asks its data source as the real one does, keeps
// the cells of its last reload and lets the test click, double-click, drag
// and drop rows.
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "platform/ui/RowTable.h"

namespace Vantrel::Platform {

class RecordingRowTable : public RowTable {
 public:
  RecordingRowTable(std::vector<Column> columns, int rowHeight)
      : columns_(std::move(columns)), rowHeight_(rowHeight), widget_(new QWidget) {}
  ~RecordingRowTable() override { delete widget_.data(); }  // unless a parent took it down first
  RecordingRowTable(const RecordingRowTable&) = delete;
  RecordingRowTable& operator=(const RecordingRowTable&) = delete;

  QWidget* widget() override { return widget_; }
  const std::vector<Column>& columns() const override { return columns_; }
  int rowHeight() const override { return rowHeight_; }
  void setDataSource(RowTableDataSource* source) override { source_ = source; }
  void reloadData() override {
    ++reloads;
    cells.clear();
    heights.clear();
    rows = source_ ? source_->numberOfRows(*this) : 0;
    for (int r = 0; r < rows; ++r) fillRow(r);
    std::erase_if(selected_, [this](int r) { return r >= rows; });
  }
  void reloadRow(int row) override {
    ++rowReloads;
    if (row >= 0 && row < rows) fillRow(row);
  }
  std::vector<int> selectedRowIndexes() const override { return selected_; }
  int selectedRow() const override { return selected_.empty() ? -1 : selected_.back(); }
  void selectRowIndexes(const std::vector<int>& indexes, bool extend) override {
    if (!extend) selected_.clear();
    for (int r : indexes)
      if (r >= 0 && r < rows) selected_.push_back(r);
    std::sort(selected_.begin(), selected_.end());
    selected_.erase(std::unique(selected_.begin(), selected_.end()), selected_.end());
  }
  void scrollRowToVisible(int row) override { scrolledTo = row; }
  void setDoubleAction(std::function<void(int)> action) override { doubleAction = std::move(action); }
  void setAcceptsDrops(bool accepts) override { acceptsDrops = accepts; }

  // What the user does.
  void click(int row) {
    if (source_ && source_->shouldSelectRow(*this, row)) userSelects({row}, false);
  }
  // Ctrl-click: adds the row to the selection, or takes it out.
  void ctrlClick(int row) {
    if (!source_ || !source_->shouldSelectRow(*this, row)) return;
    if (std::erase(selected_, row)) {
      if (source_) source_->selectionDidChange(*this);
    } else {
      userSelects({row}, true);
    }
  }
  // Arrow keys and the like: the selection becomes `rows` without a click.
  void userSelects(const std::vector<int>& indexes, bool extend) {
    selectRowIndexes(indexes, extend);
    if (source_) source_->selectionDidChange(*this);
  }
  void doubleClick(int row) {
    if (doubleAction) doubleAction(row);
  }
  QByteArray drag(const std::vector<int>& dragged) { return source_ ? source_->dragDataForRows(*this, dragged) : QByteArray(); }
  bool drop(const QByteArray& data, int row) { return acceptsDrops && source_ && source_->acceptDrop(*this, data, row); }
  // The cell shown at (row, column identifier), null when none.
  QWidget* cell(int row, const std::string& column) const {
    auto it = cells.find({row, column});
    return it == cells.end() ? nullptr : it->second.data();
  }

  int rows = 0;
  int reloads = 0;
  int rowReloads = 0;
  int scrolledTo = -1;
  bool acceptsDrops = false;
  std::function<void(int)> doubleAction;
  std::map<std::pair<int, std::string>, QPointer<QWidget>> cells;
  std::map<int, int> heights;  // of the rows filled since the last reload

 private:
  void fillRow(int r) {
    heights[r] = source_ ? source_->heightOfRow(*this, r) : rowHeight_;
    for (const Column& c : columns_) cells[{r, c.identifier}] = source_ ? source_->viewForCell(*this, c.identifier, r) : nullptr;
  }
  std::vector<Column> columns_;
  int rowHeight_;
  QPointer<QWidget> widget_;
  RowTableDataSource* source_ = nullptr;
  std::vector<int> selected_;
};

}  // namespace Vantrel::Platform
