/*
 * Finds the cell under a point by walking the visible rows and then adding up column widths, and
 * packs a cell into one tool number and back.
 */
#include "controls/ListHitTest.h"

#include <algorithm>

namespace mavo {

int HitTestCell(const ListGeometry& list, int x, int y, int* column, CellRect* cell)
{
    const int columnCount = list.ColumnCount();
    const int firstRow = list.TopIndex();
    // The partly visible row below the full ones is tried too.
    const int lastRow = std::min(firstRow + list.CountPerPage(), list.ItemCount() - 1);

    for (int row = firstRow; row <= lastRow; ++row) {
        const CellRect bounds = list.RowBounds(row);
        if (x < bounds.left || x >= bounds.right || y < bounds.top || y >= bounds.bottom)
            continue;
        // Starts at the row's own left edge, which moves with horizontal scrolling.
        int left = bounds.left;
        for (int j = 0; j < columnCount; ++j) {
            const int width = list.ColumnWidth(j);
            if (x >= left && x <= left + width) {
                *column = j;
                *cell = {left, bounds.top, std::min(left + width, list.ClientRight()), bounds.bottom};
                return row;
            }
            left += width;
        }
    }
    return -1;
}

std::uint32_t ToolIdOfCell(int row, int column)
{
    // Row 2, column 3 gives 2048 + 3 + 1 = 2052. Column 1024 would wrap to 0.
    return ((static_cast<std::uint32_t>(row) << 10) | (static_cast<std::uint32_t>(column) & 0x3FFu)) + 1u;
}

CellIndex CellOfToolId(std::uint32_t toolId)
{
    // Tool 0 must be ruled out beforehand: it wraps to row 4194303, column 1023.
    const std::uint32_t cell = toolId - 1u;
    return {static_cast<int>(cell >> 10), static_cast<int>(cell & 0x3FFu)};
}

}  // namespace mavo
