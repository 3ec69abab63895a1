/*
 * Drives two frame-border functions through data-driven Qt tests. frameBorderRegion maps a pointer
 * position on a fixed frame to the grabbed edges and a resize cursor. draggedFrameGeometry turns
 * grabbed edges plus a pointer position into a new frame rectangle, or into no change. Both tests
 * share the constant frame, border width and desktop size below. The two helpers translate between
 * a region's flags and short letter strings, so each row can state its edges compactly.
 */
#include <optional>

#include "QtTestMain.h"
#include "frameborder.h"

namespace {

// A frame at left 100, top 200, right 399, bottom 449 with 15-pixel borders.
const QRect kFrame(100, 200, 300, 250);
const int kBorder = 15;
// Only draggedGeometry uses the desktop. Its rows expect a top edge at h - 50 or lower, or a left
// edge at w - 50 or further right, to be refused, while h - 51 and w - 51 still pass.
const QSize kDesktop(1280, 1024);

// "TLRB" letters for the grabbed borders, "" for none.
QString edges(const FrameBorderRegion& region) {
    QString text;
    // Letters are appended in the fixed order T, L, R, B. So a bottom-left grab reads "LB", and
    // the expected strings must follow that order.
    if (region.top) text += 'T';
    if (region.left) text += 'L';
    if (region.right) text += 'R';
    if (region.bottom) text += 'B';
    return text;
}

FrameBorderRegion grabbed(const QString& letters) {
    FrameBorderRegion region;
    // Only the presence of each letter counts, so the order of letters and any repeats in the
    // string make no difference.
    region.top = letters.contains('T');
    region.left = letters.contains('L');
    region.right = letters.contains('R');
    region.bottom = letters.contains('B');
    return region;
}

}  // namespace

// Registering these types lets QTest data columns and QFETCH carry them.
Q_DECLARE_METATYPE(Qt::CursorShape)
Q_DECLARE_METATYPE(std::optional<QRect>)

class FrameBorderTest : public QObject {
    Q_OBJECT

private slots:
    void regionUnderPointer_data();
    void regionUnderPointer();
    void draggedGeometry_data();
    void draggedGeometry();
};

void FrameBorderTest::regionUnderPointer_data() {
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QString>("expectedEdges");
    QTest::addColumn<Qt::CursorShape>("expectedCursor");

    // The rows pin each band at 16 positions. Left and top run from the frame's first column or
    // row to 15 past it. Right and bottom run from 15 before one-past-the-end to one-past-the-end.
    // For the right band that is x 385 to 400, with r at 399.
    const int l = kFrame.left(), t = kFrame.top(), r = kFrame.right(), b = kFrame.bottom();
    // Diagonal cursors pair by slant: top-left uses SizeFDiagCursor, while top-right and
    // bottom-left use SizeBDiagCursor. A single top or bottom edge uses SizeVerCursor, and a
    // single left or right edge uses SizeHorCursor.
    QTest::newRow("top-left corner") << QPoint(l, t) << "TL" << Qt::SizeFDiagCursor;
    QTest::newRow("top-left corner, inner end") << QPoint(l + 15, t + 15) << "TL" << Qt::SizeFDiagCursor;
    QTest::newRow("top-right corner past the last column") << QPoint(r + 1, t + 5) << "TR" << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left corner past the last row") << QPoint(l, b + 1) << "LB" << Qt::SizeBDiagCursor;
    // A bottom-right grab is not combined into a corner: the rows expect only the right edge and
    // the horizontal cursor there.
    QTest::newRow("bottom-right corner is the right edge") << QPoint(r, b) << "R" << Qt::SizeHorCursor;
    QTest::newRow("bottom-right, one past both") << QPoint(r + 1, b + 1) << "R" << Qt::SizeHorCursor;
    QTest::newRow("top edge") << QPoint(l + 16, t + 15) << "T" << Qt::SizeVerCursor;
    QTest::newRow("left edge") << QPoint(l + 15, t + 16) << "L" << Qt::SizeHorCursor;
    QTest::newRow("right edge, inner end") << QPoint(r - 14, t + 20) << "R" << Qt::SizeHorCursor;
    QTest::newRow("right edge, one past the last column") << QPoint(r + 1, t + 20) << "R" << Qt::SizeHorCursor;
    QTest::newRow("bottom edge, inner end") << QPoint(l + 50, b + 1 - 15) << "B" << Qt::SizeVerCursor;
    QTest::newRow("bottom edge, one past the last row") << QPoint(l + 50, b + 1) << "B" << Qt::SizeVerCursor;
    QTest::newRow("just inside the right band") << QPoint(r - 15, t + 20) << "" << Qt::ArrowCursor;
    QTest::newRow("two past the last column") << QPoint(r + 2, t + 20) << "" << Qt::ArrowCursor;
    QTest::newRow("two past the last row") << QPoint(l + 50, b + 2) << "" << Qt::ArrowCursor;
    QTest::newRow("just inside the left band") << QPoint(l + 16, t + 50) << "" << Qt::ArrowCursor;
    QTest::newRow("just below the top band") << QPoint(l + 50, t + 16) << "" << Qt::ArrowCursor;
    QTest::newRow("left of the frame") << QPoint(l - 1, t + 50) << "" << Qt::ArrowCursor;
    QTest::newRow("above the frame") << QPoint(l + 50, t - 1) << "" << Qt::ArrowCursor;
    QTest::newRow("middle") << kFrame.center() << "" << Qt::ArrowCursor;
}

void FrameBorderTest::regionUnderPointer() {
    QFETCH(QPoint, pointer);
    QFETCH(QString, expectedEdges);
    QFETCH(Qt::CursorShape, expectedCursor);

    const FrameBorderRegion region = frameBorderRegion(kFrame, pointer, kBorder);
    QCOMPARE(edges(region), expectedEdges);
    QCOMPARE(region.cursor, expectedCursor);
    // any() must agree with the flags: it is true exactly when at least one edge letter is
    // expected.
    QCOMPARE(region.any(), !expectedEdges.isEmpty());
}

void FrameBorderTest::draggedGeometry_data() {
    QTest::addColumn<QString>("grabbedEdges");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<std::optional<QRect>>("expected");

    // An empty optional marks rows where the drag must be refused and the frame left as it is.
    const std::optional<QRect> unchanged;
    const int l = kFrame.left(), t = kFrame.top(), r = kFrame.right(), b = kFrame.bottom();
    const int w = kDesktop.width(), h = kDesktop.height();
    // Corners are inclusive, as QRect(QPoint, QPoint) takes them, so rect(l, t, r, b) equals
    // kFrame.
    auto rect = [](int left, int top, int right, int bottom) {
        return std::optional<QRect>(QRect(QPoint(left, top), QPoint(right, bottom)));
    };

    // A top drag moves only the top to the pointer's y, here 150, and keeps left, right and
    // bottom.
    QTest::newRow("top") << "T" << QPoint(0, 150) << rect(l, 150, r, b);
    QTest::newRow("top, pointer x ignored") << "T" << QPoint(-500, 1) << rect(l, 1, r, b);
    QTest::newRow("top at the first row") << "T" << QPoint(250, 0) << unchanged;
    QTest::newRow("top 50 from the bottom") << "T" << QPoint(250, h - 50) << unchanged;
    QTest::newRow("top 51 from the bottom") << "T" << QPoint(250, h - 51) << rect(l, h - 51, r, b);
    QTest::newRow("left") << "L" << QPoint(50, 900) << rect(50, t, r, b);
    QTest::newRow("left at the first column") << "L" << QPoint(0, 300) << unchanged;
    QTest::newRow("left 50 from the right") << "L" << QPoint(w - 50, 300) << unchanged;
    QTest::newRow("left 51 from the right") << "L" << QPoint(w - 51, 300) << rect(w - 51, t, r, b);
    // Right and bottom land one short of the pointer: x 500 gives a right of 499. So a pointer at
    // l + 1 leaves a one-column frame, and one at l is refused.
    QTest::newRow("right") << "R" << QPoint(500, 5) << rect(l, t, 499, b);
    QTest::newRow("right one past the left side") << "R" << QPoint(l + 1, 300) << rect(l, t, l, b);
    QTest::newRow("right onto the left side") << "R" << QPoint(l, 300) << unchanged;
    // Right and bottom are not clamped to the desktop: x = w + 100 gives a right of w + 99.
    QTest::newRow("right past the screen") << "R" << QPoint(w + 100, 300) << rect(l, t, w + 99, b);
    QTest::newRow("bottom") << "B" << QPoint(5, 600) << rect(l, t, r, 599);
    QTest::newRow("bottom onto the top side") << "B" << QPoint(250, t) << unchanged;
    QTest::newRow("bottom past the screen") << "B" << QPoint(250, h + 100) << rect(l, t, r, h + 99);
    QTest::newRow("top-left") << "TL" << QPoint(50, 150) << rect(50, 150, r, b);
    // A corner drag is refused as a whole when either of its coordinates is refused; the valid
    // edge does not move alone.
    QTest::newRow("top-left at the first column") << "TL" << QPoint(0, 150) << unchanged;
    QTest::newRow("top-left at the first row") << "TL" << QPoint(50, 0) << unchanged;
    QTest::newRow("top-right") << "TR" << QPoint(500, 150) << rect(l, 150, 499, b);
    QTest::newRow("top-right onto the left side") << "TR" << QPoint(l, 150) << unchanged;
    QTest::newRow("top-right at the first row") << "TR" << QPoint(500, 0) << unchanged;
    QTest::newRow("top-right 50 from the bottom") << "TR" << QPoint(500, h - 50) << unchanged;
    QTest::newRow("bottom-left") << "LB" << QPoint(50, 600) << rect(50, t, r, 599);
    QTest::newRow("bottom-left onto the top side") << "LB" << QPoint(50, t) << unchanged;
    QTest::newRow("bottom-left at the first column") << "LB" << QPoint(0, 600) << unchanged;
    QTest::newRow("nothing grabbed") << "" << QPoint(500, 600) << unchanged;
}

void FrameBorderTest::draggedGeometry() {
    QFETCH(QString, grabbedEdges);
    QFETCH(QPoint, pointer);
    QFETCH(std::optional<QRect>, expected);

    const std::optional<QRect> result = draggedFrameGeometry(kFrame, grabbed(grabbedEdges), pointer, kDesktop);
    // has_value is compared first, so a refused result is never dereferenced when a rectangle was
    // expected.
    QCOMPARE(result.has_value(), expected.has_value());
    if (expected) QCOMPARE(*result, *expected);
}

VOSKMERE_QTEST_MAIN(FrameBorderTest)
#include "FrameBorderTest.moc"
