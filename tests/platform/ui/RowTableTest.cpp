// The Qt row table: cells from the data source that outlive reloads, selection
// by index, the double action and drags on the private data type.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTableView>

#include <map>
#include <memory>

#include "platform/ui/linux/QtRowTable.h"
#include "tests/support/QtTestApplication.h"

using namespace Vantrel::Platform;

namespace {

struct Source : RowTableDataSource {
  int rows = 3;
  std::map<std::pair<int, std::string>, std::unique_ptr<QWidget>> cells;  // owned here, as a pane owns its rows
  std::vector<int> refused;
  std::vector<std::pair<QByteArray, int>> drops;
  std::vector<std::vector<int>> selections;  // as each user change left them
  int numberOfRows(RowTable&) override { return rows; }
  QWidget* viewForCell(RowTable&, const std::string& column, int row) override {
    if (column == "none") return nullptr;
    auto& cell = cells[{row, column}];
    if (!cell) cell = std::make_unique<QWidget>();
    return cell.get();
  }
  void selectionDidChange(RowTable& t) override { selections.push_back(t.selectedRowIndexes()); }
  bool shouldSelectRow(RowTable&, int row) override {
    return std::find(refused.begin(), refused.end(), row) == refused.end();
  }
  QByteArray dragDataForRows(RowTable&, const std::vector<int>& dragged) override {
    QByteArray b;
    for (int r : dragged) b += QByteArray::number(r) + ",";
    return b;
  }
  bool acceptDrop(RowTable&, const QByteArray& data, int row) override {
    drops.emplace_back(data, row);
    return data.startsWith("1");
  }
};

struct Fixture {
  QApplication& app = VantrelTest::testApplication();
  Source source;
  std::unique_ptr<RowTable> table = makeRowTable({{"a", 40}, {"b", 60}, {"none", 10}}, 24);
  QTableView* view = static_cast<QTableView*>(table->widget());
  Fixture() {
    table->setDataSource(&source);
    view->resize(200, 200);
    view->show();
    table->reloadData();
  }
  ~Fixture() { table->setDataSource(nullptr); }
};

}  // namespace

TEST(RowTableTest, CellsAreTheSourcesAndOutliveReloads) {
  Fixture f;
  EXPECT_EQ(f.view->model()->rowCount(), 3);
  EXPECT_EQ(f.view->columnWidth(1), 60);
  EXPECT_EQ(f.view->rowHeight(2), 24);
  QWidget* cell = (f.source.cells[{1, "b"}].get());
  EXPECT_TRUE(f.view->indexWidget(f.view->model()->index(1, 1))->isAncestorOf(cell));
  EXPECT_EQ(f.view->indexWidget(f.view->model()->index(1, 2)), nullptr);
  f.source.rows = 2;
  f.table->reloadData();  // the table's holders go, the source's cells stay
  EXPECT_EQ(f.view->model()->rowCount(), 2);
  EXPECT_FALSE((f.source.cells[{2, "a"}]->isVisibleTo(f.view)));
  f.table->reloadRow(0);
  EXPECT_TRUE(f.view->indexWidget(f.view->model()->index(0, 0))->isAncestorOf((f.source.cells[{0, "a"}].get())));
  f.source.cells.clear();  // the owner deletes cells the table still shows
  f.table->reloadData();
}

TEST(RowTableTest, SelectionByIndex) {
  Fixture f;
  f.table->selectRowIndexes({2, 0, 7}, false);
  EXPECT_EQ(f.table->selectedRowIndexes(), (std::vector<int>{0, 2}));
  EXPECT_EQ(f.table->selectedRow(), 2);
  f.table->selectRowIndexes({1}, false);
  EXPECT_EQ(f.table->selectedRowIndexes(), (std::vector<int>{1}));
  f.table->reloadData();
  EXPECT_EQ(f.table->selectedRowIndexes(), (std::vector<int>{1}));
  f.table->selectRowIndexes({}, false);
  EXPECT_EQ(f.table->selectedRow(), -1);
}

TEST(RowTableTest, ClicksAskTheSourceAndDoubleClicksSendTheAction) {
  Fixture f;
  f.source.refused = {2};
  int doubled = -1;
  f.table->setDoubleAction([&](int row) { doubled = row; });
  auto click = [&](int row, QEvent::Type type) {
    const QPoint at = f.view->visualRect(f.view->model()->index(row, 2)).center();  // a column without a cell
    QMouseEvent e(type, QPointF(at), f.view->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(f.view->viewport(), &e);
  };
  click(1, QEvent::MouseButtonPress);
  click(1, QEvent::MouseButtonRelease);
  EXPECT_EQ(f.table->selectedRowIndexes(), (std::vector<int>{1}));
  click(2, QEvent::MouseButtonPress);
  click(2, QEvent::MouseButtonRelease);
  EXPECT_EQ(f.table->selectedRowIndexes(), (std::vector<int>{1}));
  click(0, QEvent::MouseButtonPress);
  click(0, QEvent::MouseButtonRelease);
  click(0, QEvent::MouseButtonDblClick);
  EXPECT_EQ(doubled, 0);
}

TEST(RowTableTest, DragsCarryTheSourcesDataOnThePrivateType) {
  Fixture f;
  QAbstractItemModel* model = f.view->model();
  std::unique_ptr<QMimeData> data(model->mimeData({model->index(2, 0), model->index(1, 1), model->index(1, 0)}));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->formats(), QStringList{kRowTableDragType});
  EXPECT_EQ(data->data(kRowTableDragType), "1,2,");
  EXPECT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, 0, 0, {}));
  EXPECT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, {}));  // below the last row
  QMimeData text;
  text.setText("1,2,");
  EXPECT_FALSE(model->canDropMimeData(&text, Qt::MoveAction, 0, 0, {}));
  EXPECT_FALSE(model->dropMimeData(&text, Qt::MoveAction, 0, 0, {}));
  ASSERT_EQ(f.source.drops.size(), 2u);
  EXPECT_EQ(f.source.drops[0].second, 0);
  EXPECT_EQ(f.source.drops[1].second, 3);
  EXPECT_EQ(model->rowCount(), 3);  // the table never moves rows itself
}

TEST(RowTableTest, UserSelectionIsReportedAndOwnCallsAreNot) {
  Fixture f;
  f.table->selectRowIndexes({0}, false);
  f.source.rows = 2;
  f.table->reloadData();
  EXPECT_TRUE(f.source.selections.empty());
  struct Case {
    const char* what;
    QEvent::Type type;
    int key;
    int row;
    Qt::KeyboardModifiers modifiers;
    std::vector<int> selected;
  };
  const Case cases[] = {
      {"arrow down", QEvent::KeyPress, Qt::Key_Down, -1, Qt::NoModifier, {1}},
      {"arrow up", QEvent::KeyPress, Qt::Key_Up, -1, Qt::NoModifier, {0}},
      {"ctrl-click adds", QEvent::MouseButtonPress, 0, 1, Qt::ControlModifier, {0, 1}},
      {"click", QEvent::MouseButtonPress, 0, 1, Qt::NoModifier, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.source.selections.clear();
    if (c.type == QEvent::KeyPress) {
      QKeyEvent e(QEvent::KeyPress, c.key, c.modifiers);
      QApplication::sendEvent(f.view, &e);
    } else {
      const QPoint at = f.view->visualRect(f.view->model()->index(c.row, 2)).center();  // a column without a cell
      for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(at), f.view->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, c.modifiers);
        QApplication::sendEvent(f.view->viewport(), &e);
      }
    }
    ASSERT_FALSE(f.source.selections.empty());
    EXPECT_EQ(f.source.selections.back(), c.selected);
  }
}

// A reload that gets the same cells back keeps the table's holders; new cells
// take their place in them, and only rows past the new count lose theirs.
TEST(RowTableTest, ReloadKeepsHoldersOfUnchangedCells) {
  Fixture f;
  auto holder = [&](int row, int column) { return f.view->indexWidget(f.view->model()->index(row, column)); };
  QPointer<QWidget> kept = holder(1, 0);
  ASSERT_NE(kept, nullptr);
  f.table->reloadData();
  EXPECT_EQ(holder(1, 0), kept.data());
  f.source.cells[{1, "a"}] = std::make_unique<QWidget>();  // the row was rebuilt
  f.table->reloadRow(1);
  EXPECT_TRUE(holder(1, 0)->isAncestorOf(f.source.cells[{1, "a"}].get()));
  f.source.rows = 5;
  f.table->reloadData();
  EXPECT_EQ(f.view->model()->rowCount(), 5);
  EXPECT_EQ(holder(1, 0), kept.data());
  EXPECT_TRUE(holder(4, 1)->isAncestorOf(f.source.cells[{4, "b"}].get()));
  f.source.rows = 1;
  f.table->reloadData();
  EXPECT_EQ(f.view->model()->rowCount(), 1);
  EXPECT_FALSE((f.source.cells[{4, "b"}]->isVisibleTo(f.view)));
  EXPECT_TRUE(holder(0, 0)->isAncestorOf(f.source.cells[{0, "a"}].get()));
}

// Rows with identities move with them: a row that goes above others takes
// nothing of theirs, and their cells stay in their holders.
TEST(RowTableTest, RowsWithIdentitiesMoveInsteadOfTheirCells) {
  struct Keyed : RowTableDataSource {
    std::vector<int> order;  // the identity of each row
    std::map<int, std::unique_ptr<QWidget>> cells;
    int numberOfRows(RowTable&) override { return int(order.size()); }
    QWidget* viewForCell(RowTable&, const std::string&, int row) override {
      auto& cell = cells[order[row]];
      if (!cell) cell = std::make_unique<QWidget>();
      return cell.get();
    }
    const void* rowIdentity(RowTable&, int row) override { return &cells[order[row]]; }
  };
  VantrelTest::testApplication();
  Keyed source;
  std::unique_ptr<RowTable> table = makeRowTable({{"a", 40}}, 24);
  auto* view = static_cast<QTableView*>(table->widget());
  table->setDataSource(&source);
  view->resize(200, 300);
  view->show();
  struct Case {
    const char* what;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"first", {1, 2, 3, 4, 5}},   {"the first leaves", {2, 3, 4, 5}}, {"two leave, one comes", {2, 6, 5}},
      {"reversed", {5, 6, 2}},      {"all new", {7, 8}},                {"none", {}},
      {"again", {1, 2, 3}},
  };
  std::map<int, QPointer<QWidget>> holders;  // of each identity, as last seen
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source.order = c.order;
    table->reloadData();
    ASSERT_EQ(view->model()->rowCount(), int(c.order.size()));
    for (size_t r = 0; r < c.order.size(); ++r) {
      QWidget* holder = view->indexWidget(view->model()->index(int(r), 0));
      ASSERT_NE(holder, nullptr) << r;
      EXPECT_EQ(source.cells[c.order[r]]->parentWidget(), holder) << r;
      if (holders.count(c.order[r]) && holders[c.order[r]]) {
        EXPECT_EQ(holders[c.order[r]].data(), holder) << r;
      }
      holders[c.order[r]] = holder;
    }
    // A row that left and comes back later is new.
    std::erase_if(holders, [&](const auto& h) { return std::count(c.order.begin(), c.order.end(), h.first) == 0; });
  }
  // A repeated identity: that reload goes by index, and the next one with
  // distinct identities leaves no stray row behind.
  source.order = {1, 2, 1};
  table->reloadData();
  EXPECT_EQ(view->model()->rowCount(), 3);
  source.order = {1, 2};
  table->reloadData();
  EXPECT_EQ(view->model()->rowCount(), 2);
  table->setDataSource(nullptr);
}

// Only rows in view hold cells, so a long list costs what the view shows.
TEST(RowTableTest, OnlyRowsInViewHoldCells) {
  Fixture f;
  f.source.rows = 200;
  f.table->reloadData();
  auto holds = [&](int row) { return f.view->indexWidget(f.view->model()->index(row, 0)) != nullptr; };
  EXPECT_TRUE(holds(0));
  EXPECT_FALSE(holds(100));
  EXPECT_FALSE(holds(199));
  f.table->reloadRow(150);  // out of view: asked for when it comes in
  EXPECT_FALSE(holds(150));
  f.table->scrollRowToVisible(199);
  EXPECT_TRUE(holds(199));
  EXPECT_TRUE(f.view->indexWidget(f.view->model()->index(199, 0))->isAncestorOf((f.source.cells[{199, "a"}].get())));
  EXPECT_FALSE(holds(0));
  EXPECT_FALSE((f.source.cells[{0, "a"}]->isVisibleTo(f.view)));
  f.view->resize(200, 2000);  // taller: the rows now in view get theirs
  EXPECT_TRUE(holds(150));
}

TEST(RowTableTest, RowsTakeTheirSourcesHeightsAndALastColumnOfWidthZeroTheRest) {
  QApplication& app = VantrelTest::testApplication();
  (void)app;
  struct Heights : Source {
    std::vector<int> heights = {34, 111, 6};
    int heightOfRow(RowTable&, int row) override { return heights.at(size_t(row)); }
  } source;
  auto table = makeRowTable({{"a", 40}, {"b", 0}}, 24);
  auto* view = static_cast<QTableView*>(table->widget());
  table->setDataSource(&source);
  view->resize(200, 300);
  view->show();
  table->reloadData();
  EXPECT_EQ(view->rowHeight(0), 34);
  EXPECT_EQ(view->rowHeight(1), 111);
  EXPECT_EQ(view->rowHeight(2), 6);  // lower than the style's minimum section
  source.heights[1] = 20;
  table->reloadRow(1);
  EXPECT_EQ(view->rowHeight(1), 20);
  QApplication::processEvents();
  EXPECT_EQ(view->columnWidth(0), 40);
  EXPECT_EQ(view->columnWidth(1), view->viewport()->width() - 40);

  // Rows far out of view hold no cells, yet have their heights: the scroll
  // range and what counts as in view follow from them.
  source.heights.assign(200, 6);
  source.heights[150] = 111;
  source.rows = 200;
  table->reloadData();
  EXPECT_EQ(view->indexWidget(view->model()->index(150, 0)), nullptr);
  EXPECT_EQ(view->rowHeight(150), 111);
  EXPECT_EQ(view->rowHeight(199), 6);
  source.heights[199] = 50;
  table->reloadRow(199);
  EXPECT_EQ(view->rowHeight(199), 50);
  table->setDataSource(nullptr);
}
