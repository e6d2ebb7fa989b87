#pragma once
// Which cell of a report list lies under a point, and the tooltip identity of a cell.

#include <cstdint>

namespace mavo {

struct CellRect {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive, as a window rectangle
    int bottom = 0;  // exclusive
};

// What the hit-test asks of a list, in client coordinates that already reflect scrolling.
class ListGeometry {
public:
    virtual ~ListGeometry() = default;
    virtual int ColumnCount() const = 0;
    virtual int ColumnWidth(int column) const = 0;
    virtual int ItemCount() const = 0;
    virtual int TopIndex() const = 0;
    // Rows that fit fully in the client area.
    virtual int CountPerPage() const = 0;
    virtual CellRect RowBounds(int row) const = 0;
    virtual int ClientRight() const = 0;
};

// The row of the visible cell under (x, y), or -1; the column and the cell's rectangle,
// cut at the client area's right edge, come back through the out-parameters.
int HitTestCell(const ListGeometry& list, int x, int y, int* column, CellRect* cell);

// A cell as a tooltip tool: 0 never names a cell, and the column keeps only 10 bits.
std::uint32_t ToolIdOfCell(int row, int column);
struct CellIndex {
    int row;
    int column;
};
CellIndex CellOfToolId(std::uint32_t toolId);

}  // namespace mavo
