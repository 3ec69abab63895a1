#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>
#include <optional>

// What a pointer over the frame's border means: the borders that a press
// there grabs and the cursor that shows it. No border set means the pointer
// is outside every resize band.
struct FrameBorderRegion {
    bool top = false;
    bool left = false;
    bool right = false;
    bool bottom = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;

    bool any() const { return top || left || right || bottom; }
};

// The region under `pointer` for a frame at `frame` (global coordinates) with
// resize bands `border` pixels deep plus one. The right and bottom bands reach
// one pixel past the frame, and the bottom-right corner counts as the right
// edge alone, so dragging it changes only the width.
FrameBorderRegion frameBorderRegion(const QRect& frame, const QPoint& pointer, int border);

// The frame's geometry when the borders in `grabbed` are dragged from
// `pressGeometry` to `pointer`, or nothing when this move must leave the
// frame as it is: a top or left border pulled onto the screen's first row or
// column or to within 50 pixels of its far side (`desktop`), or a right or
// bottom border pulled onto or past the opposite side.
std::optional<QRect> draggedFrameGeometry(const QRect& pressGeometry, const FrameBorderRegion& grabbed,
                                          const QPoint& pointer, const QSize& desktop);
