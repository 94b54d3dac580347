#include "platform/ui/linux/QtRowTable.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace Vantrel::Platform {
namespace {

class QtRowTable;

class RowModel : public QAbstractTableModel {
 public:
  explicit RowModel(QtRowTable& table) : table_(table) {}
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex&, int) const override { return {}; }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  }
  QStringList mimeTypes() const override { return {kRowTableDragType}; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const override {
    return data && data->hasFormat(kRowTableDragType);
  }
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  // Rows are inserted, removed and moved rather than reset, so the view keeps
  // the index widgets of the rows that stay (it moves them with their rows).
  void insert(int first, int last, const std::function<void()>& change) {
    beginInsertRows({}, first, last);
    change();
    endInsertRows();
  }
  void remove(int first, int last, const std::function<void()>& change) {
    beginRemoveRows({}, first, last);
    change();
    endRemoveRows();
  }
  // Moves row `from` up to `to` (to < from).
  void moveUp(int from, int to, const std::function<void()>& change) {
    beginMoveRows({}, from, from, {}, to);
    change();
    endMoveRows();
  }

 private:
  QtRowTable& table_;
};

class TableView : public QTableView {
 public:
  explicit TableView(QtRowTable& table) : table_(table) {}

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;

 private:
  QtRowTable& table_;
};

inline constexpr int kSpareRows = 4;

// Calls back when the watched widget changes size.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QWidget* watched, std::function<void()> resized) : QObject(watched), resized_(std::move(resized)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) resized_();
    return false;
  }

 private:
  std::function<void()> resized_;
};

class QtRowTable : public RowTable {
 public:
  QtRowTable(std::vector<Column> columns, int rowHeight)
      : columns_(std::move(columns)), rowHeight_(rowHeight), model_(*this), view_(new TableView(*this)) {
    view_->setModel(&model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setShowGrid(false);
    view_->setFrameShape(QFrame::NoFrame);
    view_->horizontalHeader()->hide();
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setMinimumSectionSize(1);  // rows as low as their source says
    view_->verticalHeader()->setDefaultSectionSize(rowHeight_);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setDragEnabled(true);
    view_->setDragDropMode(QAbstractItemView::DragOnly);
    view_->setDefaultDropAction(Qt::MoveAction);
    for (size_t c = 0; c < columns_.size(); ++c) view_->setColumnWidth(int(c), columns_[c].width);
    if (!columns_.empty() && columns_.back().width <= 0) view_->horizontalHeader()->setStretchLastSection(true);
    parking_ = new QWidget(view_);
    parking_->hide();
    scrolled_ = QObject::connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, [this] { fillVisibleRows(); });
    resizeWatch_ = new ResizeWatch(view_->viewport(), [this] { fillVisibleRows(); });
    QObject::connect(view_, &QAbstractItemView::doubleClicked, [this](const QModelIndex& index) {
      if (doubleAction_) doubleAction_(index.row());
    });
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, [this] {
      if (!quiet_ && source_) source_->selectionDidChange(*this);
    });
  }
  ~QtRowTable() override {
    QObject::disconnect(scrolled_);
    delete resizeWatch_.data();
    detachCells();
    delete view_.data();
  }

  QWidget* widget() override { return view_; }
  const std::vector<Column>& columns() const override { return columns_; }
  int rowHeight() const override { return rowHeight_; }
  void setDataSource(RowTableDataSource* source) override { source_ = source; }
  RowTableDataSource* source() const { return source_; }

  void reloadData() override {
    Quiet quiet(*this);
    const std::vector<int> selected = selectedRowIndexes();
    const int count = source_ ? std::max(0, source_->numberOfRows(*this)) : 0;
    std::vector<const void*> keys(size_t(count), nullptr);
    for (int r = 0; r < count; ++r) keys[r] = source_->rowIdentity(*this, r);
    if (!arrangeByIdentity(keys)) {
      // Rows by index: they come and go at the end.
      if (count < shownRows_) {
        for (int r = count; r < shownRows_; ++r) detachRow(r);
        model_.remove(count, shownRows_ - 1, [&] { shownRows_ = count; });
      } else if (count > shownRows_) {
        model_.insert(shownRows_, count - 1, [&] { shownRows_ = count; });
      }
    }
    keys_ = std::move(keys);
    // Every row's height, not only those given cells: what is in view and
    // the scroll range both follow from them.
    for (int r = 0; r < shownRows_; ++r) applyHeight(r);
    fillVisibleRows();
    selectRowIndexes(selected, false);
  }
  void reloadRow(int row) override {
    if (row >= 0 && row < shownRows_) applyHeight(row);
    const auto [first, last] = visibleRows();
    if (row < first || row > last) return;  // asked for when it scrolls into view
    fillRow(row);
  }
  std::vector<int> selectedRowIndexes() const override {
    std::vector<int> rows;
    if (!view_ || !view_->selectionModel()) return rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  int selectedRow() const override {
    const auto rows = selectedRowIndexes();
    return rows.empty() ? -1 : rows.back();
  }
  void selectRowIndexes(const std::vector<int>& rows, bool extend) override {
    Quiet quiet(*this);
    QItemSelection wanted;
    for (int r : rows) {
      if (r < 0 || r >= model_.rowCount({})) continue;
      wanted.select(model_.index(r, 0), model_.index(r, 0));
    }
    // One change of the whole selection, not one per row.
    auto* selection = view_->selectionModel();
    selection->select(wanted, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                  QItemSelectionModel::Rows);
    // The keys move on from the last selected row.
    if (const int last = selectedRow(); last >= 0)
      selection->setCurrentIndex(model_.index(last, 0), QItemSelectionModel::NoUpdate);
  }
  void scrollRowToVisible(int row) override {
    if (row >= 0 && row < model_.rowCount({})) view_->scrollTo(model_.index(row, 0));
  }
  void setDoubleAction(std::function<void(int)> action) override { doubleAction_ = std::move(action); }
  void setAcceptsDrops(bool accepts) override {
    view_->setDragDropMode(accepts ? QAbstractItemView::DragDrop : QAbstractItemView::DragOnly);
    view_->setAcceptDrops(accepts);
    view_->viewport()->setAcceptDrops(accepts);
    view_->setDropIndicatorShown(accepts);
  }

 private:
  // Brings the model's rows from the last reload's identities to `keys`:
  // rows that went are removed, new ones inserted, the others moved. False
  // (nothing done) when some row has no identity or one is listed twice.
  bool arrangeByIdentity(const std::vector<const void*>& keys) {
    if (keys_.size() != size_t(shownRows_)) return false;
    std::unordered_set<const void*> wanted;
    for (const void* k : keys)
      if (!k || !wanted.insert(k).second) return false;
    // The last reload's keys too: one taken by rows without identities may
    // repeat one, and then rows cannot be told apart by it.
    std::unordered_set<const void*> had;
    for (const void* k : keys_)
      if (!k || !had.insert(k).second) return false;
    std::vector<const void*> now = keys_;
    // Gone rows, bottom up, a run at a time.
    for (int r = int(now.size()) - 1; r >= 0; --r) {
      if (wanted.count(now[r])) continue;
      const int last = r;
      while (r > 0 && !wanted.count(now[r - 1])) --r;
      for (int g = r; g <= last; ++g) detachRow(g);
      model_.remove(r, last, [&] {
        now.erase(now.begin() + r, now.begin() + last + 1);
        shownRows_ = int(now.size());
      });
    }
    for (int p = 0; p < int(keys.size()); ++p) {
      if (p < int(now.size()) && now[p] == keys[p]) continue;
      const auto at = std::find(now.begin() + p, now.end(), keys[p]);
      if (at == now.end()) {
        model_.insert(p, p, [&] {
          now.insert(now.begin() + p, keys[p]);
          shownRows_ = int(now.size());
        });
      } else {
        const int from = int(at - now.begin());
        model_.moveUp(from, p, [&] {
          now.erase(now.begin() + from);
          now.insert(now.begin() + p, keys[p]);
        });
      }
    }
    return true;
  }
  void detachRow(int row) {
    for (int c = 0; c < int(columns_.size()); ++c) detachCell(row, c);
  }
  // Our own calls change the selection without telling the source.
  struct Quiet {
    explicit Quiet(QtRowTable& t) : table(t), was(t.quiet_) { t.quiet_ = true; }
    ~Quiet() { table.quiet_ = was; }
    QtRowTable& table;
    bool was;
  };
  // The holders the view deletes; the cells inside go back to their owner first.
  void detachCell(int row, int column) {
    QWidget* holder = view_->indexWidget(model_.index(row, column));
    if (holder) detachFrom(holder);
  }
  // Cells wait in a hidden child of the view: moving a widget within its
  // window is cheap, out of it costs a walk over every widget of the window.
  void detachFrom(QWidget* holder) {
    for (QWidget* cell : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      cell->hide();
      cell->setParent(parking_);
    }
  }
  // Over the rows last filled (the source's count may have changed already),
  // then out of the view altogether: it is going.
  void detachCells() {
    if (!view_) return;
    for (int r = 0; r < shownRows_; ++r) detachRow(r);
    if (parking_)
      for (QWidget* cell : parking_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) cell->setParent(nullptr);
  }
  // Only rows in view (and a few either side) hold cells: each index widget
  // costs every layout of the view, so a long list would cost per row.
  std::pair<int, int> visibleRows() const {
    if (shownRows_ == 0) return {0, -1};
    const int height = view_->viewport()->height();
    int first = view_->rowAt(0), last = view_->rowAt(std::max(0, height - 1));
    if (first < 0) first = 0;
    if (last < 0) last = std::min(shownRows_ - 1, first + std::max(1, height / std::max(1, rowHeight_)));
    return {std::max(0, first - kSpareRows), std::min(shownRows_ - 1, last + kSpareRows)};
  }
  void fillVisibleRows() {
    const auto [first, last] = visibleRows();
    for (int r = 0; r < shownRows_; ++r) {
      if (r >= first && r <= last) {
        fillRow(r);
        continue;
      }
      for (int c = 0; c < int(columns_.size()); ++c) {
        const QModelIndex index = model_.index(r, c);
        if (QWidget* holder = view_->indexWidget(index)) {
          detachFrom(holder);
          view_->setIndexWidget(index, nullptr);
        }
      }
    }
  }
  void applyHeight(int row) {
    if (source_) view_->setRowHeight(row, std::max(0, source_->heightOfRow(*this, row)));
  }
  void fillRow(int row) {
    for (int c = 0; c < int(columns_.size()); ++c) {
      const QModelIndex index = model_.index(row, c);
      QWidget* holder = view_->indexWidget(index);
      QWidget* cell = source_ ? source_->viewForCell(*this, columns_[c].identifier, row) : nullptr;
      if (cell && holder && cell->parentWidget() == holder) {
        cell->show();  // already in place
        continue;
      }
      if (!cell) {
        if (holder) {
          detachFrom(holder);
          view_->setIndexWidget(index, nullptr);
        }
        continue;
      }
      if (holder) {
        detachFrom(holder);
      } else {
        holder = new QWidget;
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view_->setIndexWidget(index, holder);
      }
      cell->setParent(holder);
      holder->layout()->addWidget(cell);
      cell->show();
    }
  }

  friend class RowModel;
  std::vector<Column> columns_;
  int rowHeight_;
  RowModel model_;
  QPointer<TableView> view_;
  RowTableDataSource* source_ = nullptr;
  int shownRows_ = 0;
  std::vector<const void*> keys_;  // the identities of the shown rows
  QPointer<QWidget> parking_;
  QPointer<QObject> resizeWatch_;
  QMetaObject::Connection scrolled_;
  bool quiet_ = false;
  std::function<void(int)> doubleAction_;
};

int RowModel::rowCount(const QModelIndex& parent) const {
  // The count of the last reload: the source's own may change before the next one.
  return parent.isValid() ? 0 : table_.shownRows_;
}

int RowModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(table_.columns().size());
}

QMimeData* RowModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<int> rows;
  for (const QModelIndex& i : indexes) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  const QByteArray bytes = table_.source() ? table_.source()->dragDataForRows(table_, rows) : QByteArray();
  if (bytes.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setData(kRowTableDragType, bytes);
  return data;
}

bool RowModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) {
  if (!data || !data->hasFormat(kRowTableDragType) || !table_.source()) return false;
  // Dropped on a row: above it; in the empty space: below the last.
  if (row < 0) row = parent.isValid() ? parent.row() : rowCount({});
  // The table never moves rows itself (removeRows refuses): the new order comes back through reloadData.
  return table_.source()->acceptDrop(table_, data->data(kRowTableDragType), row);
}

QItemSelectionModel::SelectionFlags TableView::selectionCommand(const QModelIndex& index, const QEvent* event) const {
  if (event && index.isValid() && table_.source() && event->type() == QEvent::MouseButtonPress &&
      !table_.source()->shouldSelectRow(table_, index.row()))
    return QItemSelectionModel::NoUpdate;
  return QTableView::selectionCommand(index, event);
}

}  // namespace

std::unique_ptr<RowTable> makeRowTable(std::vector<RowTable::Column> columns, int rowHeight) {
  return std::make_unique<QtRowTable>(std::move(columns), rowHeight);
}

}  // namespace Vantrel::Platform
