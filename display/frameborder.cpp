/*
 * Turns a pointer position on a frame's border into the borders that a press there grabs and the
 * cursor to show. It also turns a drag of those borders into the frame's new geometry.
 * draggedFrameGeometry takes a FrameBorderRegion as `grabbed` and starts every computation from
 * `pressGeometry`. Neither function keeps state between calls.
 */
#include "frameborder.h"

namespace {

FrameBorderRegion region(bool top, bool left, bool right, bool bottom, Qt::CursorShape cursor) {
    FrameBorderRegion result;
    result.top = top;
    result.left = left;
    result.right = right;
    result.bottom = bottom;
    result.cursor = cursor;
    return result;
}

}  // namespace

// With frame QRect(100,100,200,150) and border 5, the left band covers x 100 to 105 and the right
// band x 295 to 300, since right() is 299. Pointer (300,249) lies in both the right and bottom
// bands and, with no row for that pair, is reported as the right edge.
FrameBorderRegion frameBorderRegion(const QRect& frame, const QPoint& pointer, int border) {
    const int px = pointer.x();
    const int py = pointer.y();
    const bool inLeft = px >= frame.left() && px <= frame.left() + border;
    const bool inRight = px >= frame.right() + 1 - border && px <= frame.right() + 1;
    const bool inTop = py >= frame.top() && py <= frame.top() + border;
    const bool inBottom = py >= frame.bottom() + 1 - border && py <= frame.bottom() + 1;

    // First match wins; there is deliberately no bottom-right corner row.
    if (inLeft && inTop) return region(true, true, false, false, Qt::SizeFDiagCursor);
    if (inRight && inTop) return region(true, false, true, false, Qt::SizeBDiagCursor);
    if (inLeft && inBottom) return region(false, true, false, true, Qt::SizeBDiagCursor);
    if (inTop) return region(true, false, false, false, Qt::SizeVerCursor);
    if (inLeft) return region(false, true, false, false, Qt::SizeHorCursor);
    if (inRight) return region(false, false, true, false, Qt::SizeHorCursor);
    if (inBottom) return region(false, false, false, true, Qt::SizeVerCursor);
    return FrameBorderRegion();
}

std::optional<QRect> draggedFrameGeometry(const QRect& pressGeometry, const FrameBorderRegion& grabbed,
                                          const QPoint& pointer, const QSize& desktop) {
    const int px = pointer.x();
    const int py = pointer.y();
    const int w = desktop.width();
    const int h = desktop.height();
    QRect r = pressGeometry;

    // The 50-pixel margins keep a grabbed top or left border from leaving the
    // title bar or the frame out of reach below or right of the screen.
    if (grabbed.top && grabbed.right) {
        if (!(px - r.left() > 0 && py > 0 && py < h - 50)) return std::nullopt;
        // setTop and setLeft keep the opposite edge fixed, while setWidth and setHeight keep the
        // top-left corner fixed. Press rect (100,100) to (299,249), pointer (400,80) and desktop
        // height 1080 give top 80 and width 300, with the bottom still at 249.
        r.setTop(py);
        r.setWidth(px - r.left());
        return r;
    }
    if (grabbed.top && grabbed.left) {
        if (!(py > 0 && px > 0)) return std::nullopt;
        r.setTop(py);
        r.setLeft(px);
        return r;
    }
    if (grabbed.bottom && grabbed.left) {
        if (!(py - r.top() > 0 && px > 0)) return std::nullopt;
        r.setLeft(px);
        r.setHeight(py - r.top());
        return r;
    }
    if (grabbed.top) {
        if (!(py > 0 && py < h - 50)) return std::nullopt;
        r.setTop(py);
        return r;
    }
    if (grabbed.left) {
        if (!(px > 0 && px < w - 50)) return std::nullopt;
        r.setLeft(px);
        return r;
    }
    if (grabbed.right) {
        if (!(px - r.left() > 0)) return std::nullopt;
        r.setWidth(px - r.left());
        return r;
    }
    if (grabbed.bottom) {
        if (!(py - r.top() > 0)) return std::nullopt;
        r.setHeight(py - r.top());
        return r;
    }
    // Reached only when `grabbed` has no border set.
    return std::nullopt;
}
