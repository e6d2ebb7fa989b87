/*
 * Finds the row, column and cell rectangle under a point in a report list, using a fake list in
 * place of a real control. FakeList answers the ListGeometry questions from plain fields, which
 * the tests edit to scroll, shorten or empty the list. HitAt passes it to HitTestCell and gathers
 * the results into one value to compare. The last test needs no list: it packs a row and column
 * into a tool identifier and unpacks them again.
 */
#include "controls/ListHitTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace mavo {
namespace {

// A report list of fixed-height rows, scrolled by the given offsets.
class FakeList : public ListGeometry {
public:
    // Column edges fall at 100, 150 and 230, so with a client width of 200 the last column is cut
    // off.
    std::vector<int> widths{100, 50, 80};
    int items = 10;
    int top = 0;        // first visible row
    int scrollX = 0;
    int rowHeight = 20;
    int clientWidth = 200;
    int clientHeight = 70;  // three full rows and part of a fourth

    int ColumnCount() const override { return static_cast<int>(widths.size()); }
    int ColumnWidth(int column) const override { return widths[static_cast<std::size_t>(column)]; }
    int ItemCount() const override { return items; }
    int TopIndex() const override { return top; }
    // Counts full rows only: 70 / 20 gives 3, although part of a fourth row shows and must still
    // be hit.
    int CountPerPage() const override { return clientHeight / rowHeight; }
    // The rectangle moves with scrolling but isn't clipped to the client area: unscrolled, row 0
    // is {0, 0, 230, 20}.
    CellRect RowBounds(int row) const override
    {
        int total = 0;
        for (int width : widths)
            total += width;
        const int y = (row - top) * rowHeight;
        return {-scrollX, y, total - scrollX, y + rowHeight};
    }
    int ClientRight() const override { return clientWidth; }
};

struct Hit {
    int row;
    int column;
    CellRect cell;
};

Hit HitAt(const FakeList& list, int x, int y)
{
    Hit hit{-1, -1, {}};
    hit.row = HitTestCell(list, x, y, &hit.column, &hit.cell);
    return hit;
}

TEST(ListHitTest, FindsTheCellUnderAPoint)
{
    FakeList list;
    const struct {
        const char* what;
        int x, y;
        int row, column;
        CellRect cell;
    } cases[] = {
        {"first cell", 5, 5, 0, 0, {0, 0, 100, 20}},
        {"boundary between two columns belongs to the left one", 100, 25, 1, 0, {0, 20, 100, 40}},
        {"just right of the boundary", 101, 25, 1, 1, {100, 20, 150, 40}},
        {"cell past the client edge ends at the edge", 199, 45, 2, 2, {150, 40, 200, 60}},
        {"partly visible row below the full ones", 10, 65, 3, 0, {0, 60, 100, 80}},
        {"right of the last column", 240, 5, -1, -1, {}},
    };
    for (const auto& c : cases) {
        const Hit hit = HitAt(list, c.x, c.y);
        EXPECT_EQ(hit.row, c.row) << c.what;
        // A miss promises only the row of -1, so column and cell aren't compared.
        if (c.row < 0)
            continue;
        EXPECT_EQ(hit.column, c.column) << c.what;
        EXPECT_EQ(hit.cell.left, c.cell.left) << c.what;
        EXPECT_EQ(hit.cell.top, c.cell.top) << c.what;
        EXPECT_EQ(hit.cell.right, c.cell.right) << c.what;
        EXPECT_EQ(hit.cell.bottom, c.cell.bottom) << c.what;
    }
}

TEST(ListHitTest, ScrollingAndShortLists)
{
    FakeList list;
    list.top = 4;
    list.scrollX = 30;
    // Scrolled by 30, column 1 spans 70 to 120, so x = 75 falls in it; y = 5 lies in the top row,
    // which is now 4.
    Hit hit = HitAt(list, 75, 5);
    EXPECT_EQ(hit.row, 4);
    EXPECT_EQ(hit.column, 1);
    EXPECT_EQ(hit.cell.left, 70);

    FakeList shortList;
    shortList.items = 2;
    EXPECT_EQ(HitAt(shortList, 10, 30).row, 1);
    // At 20 per row, y = 45 would be row 2, but two items end at row 1.
    EXPECT_EQ(HitAt(shortList, 10, 45).row, -1) << "below the last row there is no cell";

    FakeList empty;
    empty.items = 0;
    EXPECT_EQ(HitAt(empty, 10, 5).row, -1);
}

TEST(ListHitTest, ToolIdentifiers)
{
    EXPECT_EQ(ToolIdOfCell(0, 0), 1u) << "0 is never a cell";
    // The row sits above 10 column bits and 1 is added: 3 * 1024 + 2 + 1 = 3075.
    EXPECT_EQ(ToolIdOfCell(3, 2), (3u << 10 | 2u) + 1u);
    for (const auto& [row, column] : {std::pair{0, 0}, {255, 4}, {4095, 1023}, {1, 7}}) {
        const CellIndex cell = CellOfToolId(ToolIdOfCell(row, column));
        EXPECT_EQ(cell.row, row);
        EXPECT_EQ(cell.column, column);
    }
    // Column 1027 keeps only its low 10 bits, which are 3, so both calls give the same identifier.
    EXPECT_EQ(ToolIdOfCell(2, 1024 + 3), ToolIdOfCell(2, 3)) << "the column keeps 10 bits";
}

}  // namespace
}  // namespace mavo
