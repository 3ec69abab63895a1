/*
 * Exercises FramelessWindow by feeding it synthetic mouse events and checking its geometry,
 * cursor, style sheets, drop shadow, outer margin, icons and rendered pixels. Most tests build a
 * ShownFrame, which is hosted content at a known place that any window manager has taken over.
 * Presses go straight to the frame, while moves and releases go to the hosted content or to other
 * widgets, so border resizing, title-bar moving and maximize or restore are seen as the frame sees
 * them. Theme tests write the shared Settings theme and the application style sheet before
 * building a frame, then put both back to the System theme and an empty sheet for later tests.
 * Waits from voskmere::test let window-manager work finish before geometry is compared.
 */
#include <QCloseEvent>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "BigWidgets/QuorelleStyles.h"
#include "QtTestMain.h"
#include "Settings.h"
#include "WindowManagerState.h"
#include "framelesswindow.h"
#include "qdialogex.h"

namespace {

// The System theme's title-bar colours.
const char* const kActiveNormalBar =
    "#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:5px; border-top-right-radius:5px; "
    "background-color:#2a6496; height:20px;} #titleText{color:#ffffff;}";
// Each frame sheet pairs with the bar sheet above it. Normal sheets keep 5px top corners, and
// maximized ones set every radius to 0. Tests compare them as whole strings, so any change of
// spacing or order in the frame's sheets fails them.
const char* const kActiveNormalFrame =
    "#windowFrame{border:1px solid palette(highlight); border-radius:5px 5px 5px 5px; background-color:palette(Window);}";
const char* const kActiveMaxBar =
    "#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:0px; border-top-right-radius:0px; "
    "background-color:#2a6496; height:20px;} #titleText{color:#ffffff;}";
const char* const kActiveMaxFrame =
    "#windowFrame{border:1px solid palette(dark); border-radius:0px 0px 0px 0px; background-color:palette(Window);}";
const char* const kInactiveNormalBar =
    "#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:5px; border-top-right-radius:5px; "
    "background-color:#6b7075; height:20px;} #titleText{color:#f0f0f0;}";
const char* const kInactiveNormalFrame =
    "#windowFrame{border:1px solid #000000; border-radius:5px 5px 5px 5px; background-color:palette(Window);}";
const char* const kInactiveMaxBar =
    "#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:0px; border-top-right-radius:0px; "
    "background-color:#6b7075; height:20px;} #titleText{color:#f0f0f0;}";
const char* const kInactiveMaxFrame =
    "#windowFrame{border:1px solid palette(shadow); border-radius:0px 0px 0px 0px; "
    "background-color:palette(Window);}";

template <typename T>
T* part(FramelessWindow& frame, const char* name) {
    // findChild searches all descendants by object name. A missing part aborts the whole run
    // through qFatal rather than failing one row, since every later step would dereference it.
    T* child = frame.findChild<T*>(QLatin1String(name));
    if (!child) qFatal("frame part %s missing", name);
    return child;
}

// A move carries the left button when `held`; a press or double-click
// carries it too, a release no longer does.
void sendMouse(QObject* target, QEvent::Type type, const QPoint& local, const QPoint& global, bool held = false) {
    const bool down = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || held;
    // Qt gives a move no triggering button, so only the buttons mask set from down tells the frame
    // a drag from a hover.
    QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      down ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(), Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A pointer move over the hosted content, which the frame sees only through
// its application-wide filter.
void moveOver(QWidget* widget, const QPoint& global, bool held = false) {
    sendMouse(widget, QEvent::MouseMove, widget->mapFromGlobal(global), global, held);
}

void pressFrame(FramelessWindow& frame, const QPoint& global) {
    // A press goes straight to the frame, with the global point mapped into the frame's own
    // coordinates.
    sendMouse(&frame, QEvent::MouseButtonPress, frame.mapFromGlobal(global), global);
}

// A release may target any widget; tests use this to end a drag over content or over another
// window.
void releaseOn(QWidget* widget, const QPoint& global) {
    sendMouse(widget, QEvent::MouseButtonRelease, widget->mapFromGlobal(global), global);
}

// Under a window manager, a maximize or restore is done once the window
// manager has done it: it alone gives the window its new place.
[[nodiscard]] bool settled(FramelessWindow& frame) {
    if (frame.isMaximized()) return voskmere::test::waitForMaximized(&frame, true);
    // A restore shows the frame anew, and the window manager takes it over
    // again.
    return voskmere::test::waitForManaged(&frame) && voskmere::test::waitForMaximized(&frame, false);
}

[[nodiscard]] bool doubleClickTitlebar(FramelessWindow& frame) {
    QWidget* bar = part<QWidget>(frame, "windowTitlebar");
    // Only the double-click event is sent, with no press or release around it. The result is
    // whether the window then settled in its new state.
    const QPoint local(bar->width() / 2, bar->height() / 2);
    sendMouse(bar, QEvent::MouseButtonDblClick, local, bar->mapToGlobal(local));
    return settled(frame);
}

QColor shadowColor(FramelessWindow& frame) {
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(part<QWidget>(frame, "windowFrame")->graphicsEffect());
    // An absent effect, or one that is not a drop shadow, gives an invalid QColor, so a comparison
    // with a palette colour fails instead of dereferencing null.
    return shadow ? shadow->color() : QColor();
}

int outerMargin(FramelessWindow& frame) {
    // The four sides must agree; the helper returns -1 when they differ, so a lopsided margin
    // cannot match the 15 or 0 the tests expect.
    const QMargins margins = part<QLayout>(frame, "verticalLayout_2")->contentsMargins();
    return margins.left() == margins.top() && margins.top() == margins.right() && margins.right() == margins.bottom()
               ? margins.left()
               : -1;
}

// The contrast ratio of two colours as legibility guidelines measure it:
// (L1 + 0.05) / (L2 + 0.05) of their relative luminances.
double relativeLuminance(QRgb rgb) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        // Each 0–255 channel is linearised: values up to 0.03928 are divided by 12.92, and the
        // rest follow the 2.4 power curve. Pure white gives 1 per channel and so a luminance of 1;
        // pure black gives 0.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // max and min make the argument order irrelevant. White against black gives (1 + 0.05) / (0 +
    // 0.05) = 21, and a colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast against `background` of what is drawn in `area`:
// the core of a glyph or a line, whatever its smoothed edges blend to.
double strongestContrast(const QImage& image, const QRect& area, QRgb background) {
    // 1.0 is the lowest ratio two colours can have, so an area drawn only in the background colour
    // reports 1.
    double strongest = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // The area is taken inclusively and every pixel in it is weighed. Only red, green and
            // blue enter the ratio, not alpha.
            strongest = std::max(strongest, contrastRatio(image.pixel(x, y), background));
        }
    }
    return strongest;
}

// A 16 by 16 rendering lets two icons be compared pixel for pixel, since QIcon has no equality of
// its own; a null icon gives a null image.
QImage iconImage(const QIcon& icon) { return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage(); }

// A frame with some content, shown normal at a known place; `managed`
// once a window manager, if there is one, has taken it over.
struct ShownFrame {
    // frame is declared before content, so content is destroyed first when a ShownFrame goes out
    // of scope.
    FramelessWindow frame;
    QWidget content;
    bool managed = false;
    ShownFrame() {
        // A content minimum gives borderDragStopsAtContentSize a nonzero frame minimumSize() to
        // run into.
        content.setMinimumSize(100, 60);
        frame.hostWidget(&content);
        frame.setGeometry(200, 150, 500, 400);
        frame.show();
        // A constructor cannot fail a test, so each test must QVERIFY this itself before relying
        // on the geometry set above.
        managed = voskmere::test::waitForManaged(&frame);
    }
};

// Destroyed hosts a QDialogEx and deletes it before the frame is shown, so the frame must close
// with its hosted dialog already gone.
enum class Hosted { Nothing, DialogEx, PlainDialog, Destroyed };
enum class RestoreBy { DoubleClick, Button };
enum class CloseBy { Button, WindowSystem };

}  // namespace

// Registered so these types can fill QTest data columns and be read back by QFETCH.
Q_DECLARE_METATYPE(Qt::CursorShape)
Q_DECLARE_METATYPE(Qt::ApplicationState)
Q_DECLARE_METATYPE(QPalette::ColorRole)
Q_DECLARE_METATYPE(Hosted)
Q_DECLARE_METATYPE(CloseBy)
Q_DECLARE_METATYPE(RestoreBy)

class FramelessWindowTest : public QObject {
    Q_OBJECT

private slots:
    void hoverCursor_data();
    void hoverCursor();
    void borderDragResizes();
    void bottomRightDragChangesOnlyWidth();
    void borderDragStopsAtContentSize();
    void pressOutsideBandsGrabsNothing();
    void maximizedFrameIgnoresBorders();
    void titlebarDragMovesWindow();
    void doubleClickMaximizesAndRestores();
    void maximizedFrameStaysPutWhenDragged_data();
    void maximizedFrameStaysPutWhenDragged();
    void windowManagerRestoreHidesRestoreButton();
    void minimizeButtonMinimizes();
    void pressOnContentGrabsNoBorder();
    void shadowShowsBeforeFirstActivation();
    void activationStyles_data();
    void activationStyles();
    void themeIcons_data();
    void themeIcons();
    void titlebarOpaque_data();
    void titlebarOpaque();
    void titlebarReadsBeforeFirstActivation_data();
    void titlebarReadsBeforeFirstActivation();
    void closingRejectsHostedDialog_data();
    void closingRejectsHostedDialog();
};

void FramelessWindowTest::hoverCursor_data() {
    QTest::addColumn<QPoint>("offset");  // from the frame's top-left corner
    QTest::addColumn<Qt::CursorShape>("expected");

    // The frame is 500 x 400, so its last column is 499 and last row 399.
    QTest::newRow("top-left") << QPoint(3, 3) << Qt::SizeFDiagCursor;
    // The right and bottom bands run from 15 before one past the last column or row to one past
    // it. So x 485 to 500 is the right band, 484 and 501 fall outside it, and 495, 395 yields only
    // the horizontal cursor.
    QTest::newRow("top-right, one past") << QPoint(500, 5) << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left") << QPoint(3, 398) << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-right") << QPoint(495, 395) << Qt::SizeHorCursor;
    QTest::newRow("top") << QPoint(250, 0) << Qt::SizeVerCursor;
    QTest::newRow("left") << QPoint(15, 200) << Qt::SizeHorCursor;
    QTest::newRow("right") << QPoint(485, 20) << Qt::SizeHorCursor;
    QTest::newRow("bottom, one past") << QPoint(250, 400) << Qt::SizeVerCursor;
    QTest::newRow("inside") << QPoint(484, 20) << Qt::ArrowCursor;
    QTest::newRow("two past the right") << QPoint(501, 20) << Qt::ArrowCursor;
}

void FramelessWindowTest::hoverCursor() {
    QFETCH(QPoint, offset);
    QFETCH(Qt::CursorShape, expected);

    ShownFrame shown;
    QVERIFY(shown.managed);
    // A cursor the frame would never choose, so a hover the frame ignored cannot pass as the
    // expected arrow.
    shown.frame.setCursor(Qt::WaitCursor);
    // The move goes to the hosted content, at the frame's top-left plus the row's offset in global
    // coordinates.
    moveOver(&shown.content, shown.frame.geometry().topLeft() + offset);
    QCOMPARE(shown.frame.cursor().shape(), expected);
}

void FramelessWindowTest::borderDragResizes() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    const QRect start = frame.geometry();

    // Three rows down and halfway across lies in the top band only, so the press grabs T and sets
    // the vertical cursor at once.
    pressFrame(frame, start.topLeft() + QPoint(250, 3));
    QCOMPARE(frame.cursor().shape(), Qt::SizeVerCursor);
    // A top drag ignores x: y 100 becomes the new top, while the bottom-right corner stays where
    // it was.
    moveOver(&shown.content, QPoint(start.left() + 260, 100), true);
    QCOMPARE(frame.geometry(), QRect(QPoint(start.left(), 100), start.bottomRight()));
    // The first row of the screen is refused: the last accepted move stays.
    moveOver(&shown.content, QPoint(start.left() + 260, 0), true);
    QCOMPARE(frame.geometry(), QRect(QPoint(start.left(), 100), start.bottomRight()));

    // A release anywhere, even in another window, ends the drag and
    // restores the arrow.
    QWidget elsewhere;
    releaseOn(&elsewhere, QPoint(start.left() + 260, 0));
    QCOMPARE(frame.cursor().shape(), Qt::ArrowCursor);
    const QRect released = frame.geometry();

    // The next press, outside every band, grabs nothing left over from this
    // drag.
    pressFrame(frame, released.center());
    // Moving 80 rows down from the centre would grow or move the frame if any edge were still
    // grabbed.
    moveOver(&shown.content, released.center() + QPoint(0, 80), true);
    QCOMPARE(frame.geometry(), released);
}

void FramelessWindowTest::bottomRightDragChangesOnlyWidth() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    const QRect start = frame.geometry();

    // The exact bottom-right pixel grabs the right edge alone, matching the hover table.
    pressFrame(frame, start.bottomRight());
    QCOMPARE(frame.cursor().shape(), Qt::SizeHorCursor);
    const QPoint pointer = start.bottomRight() + QPoint(40, 60);
    moveOver(&shown.content, pointer, true);
    // Width becomes pointer.x() - left, one column short of the pointer. For example, left 200 and
    // pointer x 739 give width 539 and right 738. The extra 60 rows downward change nothing.
    QCOMPARE(frame.geometry(), QRect(start.topLeft(), QSize(pointer.x() - start.left(), start.height())));
}

// The frame never gets smaller than its dialog needs; a border dragged
// further stops there instead of pushing the frame across the screen.
void FramelessWindowTest::borderDragStopsAtContentSize() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    // Delivers posted layout requests, so minimumSize() reflects the hosted content before it is
    // read.
    QCoreApplication::sendPostedEvents();
    const QRect start = frame.geometry();
    const QSize smallest = frame.minimumSize();
    QVERIFY(smallest.width() > 0 && smallest.width() < start.width());

    // Three columns in at mid height lies in the left band only.
    pressFrame(frame, QPoint(start.left() + 3, start.center().y()));
    // Moving the left edge to right - 20 would leave a 21-column frame, narrower than smallest, so
    // the step is refused and the start geometry stays.
    moveOver(&shown.content, QPoint(start.right() - 20, start.center().y()), true);
    QCOMPARE(frame.geometry(), start);
    // This is the left edge that leaves exactly the minimum width: with right 699 and a minimum
    // width of 150, it is 550.
    const int left = start.right() + 1 - smallest.width();
    moveOver(&shown.content, QPoint(left, start.center().y()), true);
    QCOMPARE(frame.geometry(), QRect(QPoint(left, start.top()), start.bottomRight()));
    // Releases the button so the frame does not end the test in the middle of a drag.
    releaseOn(&shown.content, QPoint(left, start.center().y()));
}

void FramelessWindowTest::pressOutsideBandsGrabsNothing() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    const QRect start = frame.geometry();

    // 100, 100 from the corner is outside every band, so this press grabs nothing. A later move
    // into the top-left band must not start a resize either.
    pressFrame(frame, start.topLeft() + QPoint(100, 100));
    moveOver(&shown.content, start.topLeft() + QPoint(10, 10), true);
    QCOMPARE(frame.geometry(), start);
    // Hovering is still answered while the press lasts.
    releaseOn(&shown.content, start.topLeft() + QPoint(10, 10));
    moveOver(&shown.content, start.topLeft() + QPoint(10, 10));
    QCOMPARE(frame.cursor().shape(), Qt::SizeFDiagCursor);
}

void FramelessWindowTest::maximizedFrameIgnoresBorders() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    QVERIFY(doubleClickTitlebar(frame));
    QVERIFY(frame.isMaximized());
    const QRect maximized = frame.geometry();
    // Set explicitly, so the checks below can see whether the frame changes it over a band.
    frame.setCursor(Qt::ArrowCursor);

    // Three rows down would be the top band on a normal frame. Maximized, the hover, the press and
    // the drag must all leave the cursor and the geometry alone.
    moveOver(&shown.content, maximized.topLeft() + QPoint(250, 3));
    QCOMPARE(frame.cursor().shape(), Qt::ArrowCursor);
    pressFrame(frame, maximized.topLeft() + QPoint(250, 3));
    QCOMPARE(frame.cursor().shape(), Qt::ArrowCursor);
    moveOver(&shown.content, maximized.topLeft() + QPoint(250, 100), true);
    QCOMPARE(frame.geometry(), maximized);
}

void FramelessWindowTest::titlebarDragMovesWindow() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    QWidget* bar = part<QWidget>(frame, "windowTitlebar");
    const QPoint startPos = frame.pos();
    // The grab point in global coordinates; the events below keep the same local point and change
    // only the global one, so only the global delta can move the frame.
    const QPoint grab = bar->mapToGlobal(QPoint(40, 5));

    sendMouse(bar, QEvent::MouseButtonPress, QPoint(40, 5), grab);
    sendMouse(bar, QEvent::MouseMove, QPoint(40, 5), grab + QPoint(30, 45), true);
    QCOMPARE(frame.pos(), startPos + QPoint(30, 45));
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(40, 5), grab + QPoint(30, 45));
    // A move still marked as held after the release must not move the frame, because the release
    // ended the drag.
    sendMouse(bar, QEvent::MouseMove, QPoint(40, 5), grab + QPoint(90, 90), true);
    QCOMPARE(frame.pos(), startPos + QPoint(30, 45));
}

void FramelessWindowTest::doubleClickMaximizesAndRestores() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    QToolButton* restore = part<QToolButton>(frame, "restoreButton");
    QToolButton* maximize = part<QToolButton>(frame, "maximizeButton");
    // The maximize button stays hidden in every state this test visits. Only the restore button
    // appears, and only while the frame is maximized.
    QVERIFY(restore->isHidden());
    QVERIFY(maximize->isHidden());
    const QRect normal = frame.geometry();

    QVERIFY(doubleClickTitlebar(frame));
    QVERIFY(frame.isMaximized());
    // Really maximized, also with no window manager to carry out the
    // request: the look without the size would leave a frame that can be
    // neither dragged nor resized.
    QCOMPARE(frame.geometry(), frame.screen()->availableGeometry());
    QVERIFY(!restore->isHidden());
    QVERIFY(maximize->isHidden());
    QCOMPARE(part<QWidget>(frame, "windowTitlebar")->styleSheet(), QString(kActiveMaxBar));
    QCOMPARE(part<QWidget>(frame, "windowFrame")->styleSheet(), QString(kActiveMaxFrame));
    // A maximized frame drops both the shadow effect and the outer margin.
    QVERIFY(!part<QWidget>(frame, "windowFrame")->graphicsEffect());
    QCOMPARE(outerMargin(frame), 0);

    QVERIFY(doubleClickTitlebar(frame));
    QCOMPARE(frame.windowState(), Qt::WindowNoState);
    QVERIFY(frame.isVisible());
    QVERIFY(restore->isHidden());
    QVERIFY(maximize->isHidden());
    QCOMPARE(part<QWidget>(frame, "windowTitlebar")->styleSheet(), QString(kActiveNormalBar));
    QCOMPARE(part<QWidget>(frame, "windowFrame")->styleSheet(), QString(kActiveNormalFrame));
    // Restored and active, the shadow takes the palette's Highlight colour, and the 15-pixel
    // margin returns.
    QCOMPARE(shadowColor(frame), frame.palette().color(QPalette::Highlight));
    QCOMPARE(outerMargin(frame), 15);
    // Back where it was, not where a window manager puts a new window, and
    // dragged again by its title bar.
    QTRY_COMPARE(frame.geometry(), normal);
    QWidget* bar = part<QWidget>(frame, "windowTitlebar");
    const QPoint grab = bar->mapToGlobal(QPoint(40, 5));
    // A drag by 30, 20 after the restore shows the frame can be moved again. QTRY waits in case a
    // window manager applies the move later.
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(40, 5), grab);
    sendMouse(bar, QEvent::MouseMove, QPoint(40, 5), grab + QPoint(30, 20), true);
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(40, 5), grab + QPoint(30, 20));
    QTRY_COMPARE(frame.geometry(), normal.translated(30, 20));

    // The restore button restores as the double-click does.
    QVERIFY(doubleClickTitlebar(frame));
    QVERIFY(frame.isMaximized());
    // The button path must reach the same normal state as the double-click: a hidden restore
    // button and a 15-pixel margin.
    restore->click();
    QVERIFY(settled(frame));
    QCOMPARE(frame.windowState(), Qt::WindowNoState);
    QVERIFY(restore->isHidden());
    QCOMPARE(outerMargin(frame), 15);
}

void FramelessWindowTest::maximizedFrameStaysPutWhenDragged_data() {
    QTest::addColumn<RestoreBy>("restoreBy");
    QTest::newRow("double-click") << RestoreBy::DoubleClick;
    QTest::newRow("restore button") << RestoreBy::Button;
}

// A drag of a maximized frame's title bar would take the toolkit's maximized
// state away while the window manager keeps the window maximized; the
// restore would then restore nothing.
void FramelessWindowTest::maximizedFrameStaysPutWhenDragged() {
    QFETCH(RestoreBy, restoreBy);

    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    const QRect normal = frame.geometry();
    QVERIFY(doubleClickTitlebar(frame));
    // This maximized geometry is what the drag below must leave unchanged.
    const QRect maximized = frame.geometry();

    QWidget* bar = part<QWidget>(frame, "windowTitlebar");
    const QPoint grab = bar->mapToGlobal(QPoint(40, 5));
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(40, 5), grab);
    sendMouse(bar, QEvent::MouseMove, QPoint(40, 5), grab + QPoint(120, 80), true);
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(40, 5), grab + QPoint(120, 80));
    // Lets any state change queued by the drag arrive before the checks.
    QCoreApplication::processEvents();
    QVERIFY(frame.isMaximized());
    QCOMPARE(frame.geometry(), maximized);
    // The window manager's view must still be maximized too, so the restore below has something to
    // restore.
    QVERIFY(voskmere::test::waitForMaximized(&frame, true));

    if (restoreBy == RestoreBy::DoubleClick) {
        QVERIFY(doubleClickTitlebar(frame));
    } else {
        part<QToolButton>(frame, "restoreButton")->click();
        QVERIFY(settled(frame));
    }
    QCOMPARE(frame.windowState(), Qt::WindowNoState);
    QVERIFY(part<QToolButton>(frame, "restoreButton")->isHidden());
    // QTRY gives the window manager time to put the frame back at its normal geometry.
    QTRY_COMPARE(frame.geometry(), normal);
}

// The window manager (or anything else outside the frame's own buttons)
// restoring the frame: its restore button must go with the maximized state.
void FramelessWindowTest::windowManagerRestoreHidesRestoreButton() {
    // On X11 with no window manager, the state request below is not carried out, so the test
    // cannot run.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !voskmere::test::windowManagerRunning()) {
        QSKIP("no window manager to restore the window");
    }
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    QToolButton* restore = part<QToolButton>(frame, "restoreButton");
    QVERIFY(doubleClickTitlebar(frame));
    QVERIFY(!restore->isHidden());

    // The request goes through the QWindow, bypassing the frame's own buttons and double-click
    // handling.
    frame.windowHandle()->setWindowStates(Qt::WindowNoState);
    QTRY_COMPARE(frame.windowState(), Qt::WindowNoState);
    QVERIFY(voskmere::test::waitForMaximized(&frame, false));
    QVERIFY(restore->isHidden());
    QCOMPARE(outerMargin(frame), 15);
}

void FramelessWindowTest::minimizeButtonMinimizes() {
    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    part<QToolButton>(frame, "minimizeButton")->click();
    QTRY_VERIFY(frame.isMinimized());
    // With a window manager present, its hidden state is checked as well as the toolkit's.
    // _NET_WM_STATE_HIDDEN is the EWMH flag for a minimized window.
    if (voskmere::test::windowManagerRunning()) {
        QTRY_VERIFY(voskmere::test::atomProperty(frame.winId(), "_NET_WM_STATE")
                        .contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
    }
}

// A press in the dialog (to select text, say) near the dialog's own top-left
// corner must not grab the frame's borders: moving on would resize the frame.
void FramelessWindowTest::pressOnContentGrabsNoBorder() {
    FramelessWindow frame;
    QLineEdit field;
    frame.hostWidget(&field);
    frame.setGeometry(200, 150, 500, 400);
    frame.show();
    QVERIFY(voskmere::test::waitForManaged(&frame));
    const QRect start = frame.geometry();
    frame.setCursor(Qt::ArrowCursor);

    // Field coordinates 3, 3 are sent to the field itself, so the frame sees this press only
    // through its filter.
    const QPoint inside(3, 3);
    sendMouse(&field, QEvent::MouseButtonPress, inside, field.mapToGlobal(inside));
    // The cursor must not switch to a resize shape at the press.
    QCOMPARE(frame.cursor().shape(), Qt::ArrowCursor);
    moveOver(&field, start.topLeft() + QPoint(60, 90), true);
    releaseOn(&field, start.topLeft() + QPoint(60, 90));
    QCOMPARE(frame.geometry(), start);
}

// The glow around the frame is there from the start, before the program has
// been activated (a program started in the background, say).
void FramelessWindowTest::shadowShowsBeforeFirstActivation() {
    FramelessWindow frame;
    QWidget content;
    content.setMinimumSize(100, 60);
    frame.hostWidget(&content);
    frame.resize(400, 300);
    // The frame is never shown or activated. Polishing applies styling before the frame is
    // rendered into a transparent image, so any nonzero alpha came from the frame.
    frame.ensurePolished();
    QImage drawn(frame.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    frame.render(&drawn);

    QWidget* border = part<QWidget>(frame, "windowFrame");
    // The border widget's rectangle in the frame's coordinates, which are also the rendered
    // image's coordinates.
    const QRect inner(border->mapTo(&frame, QPoint(0, 0)), border->size());
    // Just outside the frame's line, in the outer margin.
    for (const QPoint& outside : {QPoint(inner.left() - 2, inner.center().y()),
                                  QPoint(inner.center().x(), inner.bottom() + 2)}) {
        // Nonzero alpha on the transparent fill means something was drawn two pixels left of, and
        // below, the border line.
        QVERIFY2(qAlpha(drawn.pixel(outside)) > 0,
                 qPrintable(QStringLiteral("nothing drawn at %1,%2").arg(outside.x()).arg(outside.y())));
    }
}

void FramelessWindowTest::activationStyles_data() {
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<Qt::ApplicationState>("state");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("frameSheet");
    QTest::addColumn<int>("shadowRole");  // -1: no shadow
    QTest::addColumn<int>("margin");

    // A normal frame's shadow takes Highlight when active and Shadow when inactive. A maximized
    // frame gets no shadow and a margin of 0.
    QTest::newRow("active, normal") << false << Qt::ApplicationActive << kActiveNormalBar << kActiveNormalFrame
                                    << int(QPalette::Highlight) << 15;
    QTest::newRow("inactive, normal") << false << Qt::ApplicationInactive << kInactiveNormalBar
                                      << kInactiveNormalFrame << int(QPalette::Shadow) << 15;
    QTest::newRow("active, maximized") << true << Qt::ApplicationActive << kActiveMaxBar << kActiveMaxFrame << -1
                                       << 0;
    QTest::newRow("inactive, maximized") << true << Qt::ApplicationInactive << kInactiveMaxBar << kInactiveMaxFrame
                                         << -1 << 0;
    QTest::newRow("hidden counts as inactive") << false << Qt::ApplicationHidden << kInactiveNormalBar
                                               << kInactiveNormalFrame << int(QPalette::Shadow) << 15;
}

void FramelessWindowTest::activationStyles() {
    QFETCH(bool, maximized);
    QFETCH(Qt::ApplicationState, state);
    QFETCH(QString, bar);
    QFETCH(QString, frameSheet);
    QFETCH(int, shadowRole);
    QFETCH(int, margin);

    ShownFrame shown;
    QVERIFY(shown.managed);
    FramelessWindow& frame = shown.frame;
    if (maximized) QVERIFY(doubleClickTitlebar(frame));
    // Lets the platform's own activation of the new window pass first.
    QCoreApplication::processEvents();

    // Starts from the opposite activation so that every row shows a change.
    emit qGuiApp->applicationStateChanged(state == Qt::ApplicationActive ? Qt::ApplicationInactive
                                                                         : Qt::ApplicationActive);
    // Qt signals are public, so the test emits the application's state change itself instead of
    // waiting for real focus changes.
    emit qGuiApp->applicationStateChanged(state);
    QCOMPARE(part<QWidget>(frame, "windowTitlebar")->styleSheet(), bar);
    QCOMPARE(part<QWidget>(frame, "windowFrame")->styleSheet(), frameSheet);
    QCOMPARE(outerMargin(frame), margin);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(part<QWidget>(frame, "windowFrame")->graphicsEffect());
    if (shadowRole < 0) {
        QVERIFY(!shadow);
    } else {
        QVERIFY(shadow);
        QCOMPARE(shadow->color(), frame.palette().color(QPalette::ColorRole(shadowRole)));
        // The glow is a 9-pixel blur with no offset, spread evenly around the frame.
        QCOMPARE(shadow->blurRadius(), 9.0);
        QCOMPARE(shadow->offset(), QPointF(0, 0));
    }
}

void FramelessWindowTest::themeIcons_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("folder");       // empty: the buttons keep their form images
    QTest::addColumn<QString>("labelSheet");  // of titleText and icon

    // Theme values are strings stored in Settings. Only dark and light swap in resource icons,
    // flat dark colours the labels instead, and the out-of-range value is expected to look like
    // system.
    QTest::newRow("system") << "0" << "" << "";
    QTest::newRow("dark") << "1" << "dark" << "";
    QTest::newRow("light") << "2" << "light" << "";
    QTest::newRow("flat dark") << "3" << "" << "background-color:#1e1d23";
    QTest::newRow("out of range") << "9" << "" << "";
}

void FramelessWindowTest::themeIcons() {
    QFETCH(QString, theme);
    QFETCH(QString, folder);
    QFETCH(QString, labelSheet);

    // The frame reads the theme as it is built, so the theme is set just before construction and
    // put back to System at once for later tests.
    Settings::instance().setValue(kSettingTheme, theme.toStdString());
    FramelessWindow frame;
    Settings::instance().setValue(kSettingTheme, "0");

    const struct {
        const char* button;
        const char* file;
    } buttons[] = {{"closeButton", "window_close.svg"}, {"maximizeButton", "maximize.svg"},
                   {"minimizeButton", "minimize.svg"}, {"restoreButton", "restore.svg"}};
    for (const auto& button : buttons) {
        const QIcon shown = part<QToolButton>(frame, button.button)->icon();
        if (folder.isEmpty() || !button.file) {
            QVERIFY2(shown.isNull(), button.button);
        } else {
            // Builds a resource path such as :/dark/window_close.svg. The file must exist, so two
            // null images cannot match by accident.
            const QString path = QStringLiteral(":/%1/%2").arg(folder, QLatin1String(button.file));
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QVERIFY2(iconImage(shown) == iconImage(QIcon(path)), button.button);
        }
    }
    QCOMPARE(part<QLabel>(frame, "titleText")->styleSheet(), labelSheet);
    QCOMPARE(part<QLabel>(frame, "icon")->styleSheet(), labelSheet);
}

void FramelessWindowTest::titlebarOpaque_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<Qt::ApplicationState>("state");
    QTest::addColumn<bool>("oneColour");  // labels and button area alike

    const struct {
        const char* name;
        const char* theme;
        bool oneColour;
    } themes[] = {{"system", "0", false}, {"dark", "1", false}, {"light", "2", false}, {"flat dark", "3", true}};
    for (const auto& theme : themes) {
        for (bool maximized : {false, true}) {
            for (Qt::ApplicationState state : {Qt::ApplicationActive, Qt::ApplicationInactive}) {
                // Every theme is crossed with normal and maximized, and with active and inactive.
                // That gives 16 rows, named like "dark, maximized, inactive".
                QTest::addRow("%s, %s, %s", theme.name, maximized ? "maximized" : "normal",
                              state == Qt::ApplicationActive ? "active" : "inactive")
                    << theme.theme << maximized << state << theme.oneColour;
            }
        }
    }
}

// The frame is a translucent window: whatever its title bar leaves
// transparent shows the desktop, or the window behind, through it.
void FramelessWindowTest::titlebarOpaque() {
    QFETCH(QString, theme);
    QFETCH(bool, maximized);
    QFETCH(Qt::ApplicationState, state);
    QFETCH(bool, oneColour);

    // The theme and the application style sheet are set before the frame is built, so it is
    // constructed and shown under them.
    Settings::instance().setValue(kSettingTheme, theme.toStdString());
    qApp->setStyleSheet(buildAppStyleSheet());
    ShownFrame shown;
    QVERIFY(shown.managed);
    Settings::instance().setValue(kSettingTheme, "0");
    // Clears the application sheet however the test ends, since a failing QVERIFY returns early.
    const auto restoreSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    FramelessWindow& frame = shown.frame;
    // A real title gives glyphs to measure; an empty label would show only background.
    part<QLabel>(frame, "titleText")->setText(QStringLiteral("Filter"));
    if (maximized) QVERIFY(doubleClickTitlebar(frame));
    QCoreApplication::processEvents();
    // Emitted after the frame is shown and settled, so the activation look under test is the last
    // one applied.
    emit qGuiApp->applicationStateChanged(state);
    QCoreApplication::processEvents();

    QImage drawn(frame.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    frame.render(&drawn);
    auto* bar = part<QWidget>(frame, "windowTitlebar");
    const QRect area(bar->mapTo(&frame, QPoint(0, 0)), bar->size());
    // Clear of the rounded corners; the rows just inside the top and the
    // bottom of the bar, where neither the title text nor a button image
    // reaches.
    const QRgb first = drawn.pixel(area.left() + 6, area.top() + 1);
    for (int y : {area.top() + 1, area.bottom() - 1}) {
        for (int x = area.left() + 6; x <= area.right() - 6; ++x) {
            const QRgb pixel = drawn.pixel(x, y);
            const QString where = QStringLiteral("x %1, y %2").arg(x - area.left()).arg(y - area.top());
            QVERIFY2(qAlpha(pixel) == 255, qPrintable("see-through at " + where));
            // For flat dark, every sampled pixel across the bar must equal the reference colour.
            if (oneColour) {
                QVERIFY2(pixel == first, qPrintable(QStringLiteral("%1 at %2, %3 at the left")
                                                         .arg(QColor(pixel).name(), where, QColor(first).name())));
            }
        }
    }
    // The title and the buttons' pictures stay legible on the bar: what is
    // drawn for them reaches at least 3:1 against it.
    QStringList parts{QStringLiteral("titleText"), QStringLiteral("minimizeButton"), QStringLiteral("closeButton")};
    // The restore button shows only while maximized; the maximize button is always hidden, so
    // neither can pass the visibility check otherwise.
    if (maximized) parts << QStringLiteral("restoreButton");
    for (const QString& name : parts) {
        auto* widget = part<QWidget>(frame, qPrintable(name));
        QVERIFY2(widget->isVisible(), qPrintable(name));
        const QRect drawnArea(widget->mapTo(&frame, QPoint(0, 0)), widget->size());
        // The strongest pixel counts, so smoothed glyph edges do not pull the result below 3:1.
        const double contrast = strongestContrast(drawn, drawnArea, first);
        QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1 at %2:1 on %3")
                                                  .arg(name)
                                                  .arg(contrast, 0, 'f', 2)
                                                  .arg(QColor(first).name())));
    }
}

void FramelessWindowTest::titlebarReadsBeforeFirstActivation_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("system") << "0";
    QTest::newRow("dark") << "1";
    QTest::newRow("light") << "2";
    QTest::newRow("flat dark") << "3";
}

// A program started in the background shows its frame before it is ever
// activated: the bar is legible then too.
void FramelessWindowTest::titlebarReadsBeforeFirstActivation() {
    QFETCH(QString, theme);

    Settings::instance().setValue(kSettingTheme, theme.toStdString());
    qApp->setStyleSheet(buildAppStyleSheet());
    // Resets both the sheet and the theme, even when a check fails early.
    const auto restoreSheet = qScopeGuard([] {
        qApp->setStyleSheet(QString());
        Settings::instance().setValue(kSettingTheme, "0");
    });
    FramelessWindow frame;
    QWidget content;
    content.setMinimumSize(200, 60);
    frame.hostWidget(&content);
    frame.setWindowTitle(QStringLiteral("Filter"));
    // Sized to its hint and never shown, so no activation change has reached the frame before it
    // is rendered.
    frame.resize(frame.sizeHint());
    frame.ensurePolished();
    QImage drawn(frame.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    frame.render(&drawn);

    auto* bar = part<QWidget>(frame, "windowTitlebar");
    const QRect area(bar->mapTo(&frame, QPoint(0, 0)), bar->size());
    // Sampled as in titlebarOpaque: six pixels in from the left and one row below the bar's top.
    const QRgb background = drawn.pixel(area.left() + 6, area.top() + 1);
    for (const char* name : {"titleText", "minimizeButton", "closeButton"}) {
        auto* widget = part<QWidget>(frame, name);
        const double contrast =
            strongestContrast(drawn, QRect(widget->mapTo(&frame, QPoint(0, 0)), widget->size()), background);
        QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1 at %2:1 on %3")
                                                  .arg(QLatin1String(name))
                                                  .arg(contrast, 0, 'f', 2)
                                                  .arg(QColor(background).name())));
    }
}

void FramelessWindowTest::closingRejectsHostedDialog_data() {
    QTest::addColumn<Hosted>("hosted");
    QTest::addColumn<CloseBy>("closeBy");

    QTest::newRow("QDialogEx, close button") << Hosted::DialogEx << CloseBy::Button;
    QTest::newRow("QDialogEx, window system") << Hosted::DialogEx << CloseBy::WindowSystem;
    QTest::newRow("plain dialog, close button") << Hosted::PlainDialog << CloseBy::Button;
    QTest::newRow("plain dialog, window system") << Hosted::PlainDialog << CloseBy::WindowSystem;
    QTest::newRow("nothing hosted, close button") << Hosted::Nothing << CloseBy::Button;
    QTest::newRow("dialog destroyed, close button") << Hosted::Destroyed << CloseBy::Button;
    QTest::newRow("dialog destroyed, window system") << Hosted::Destroyed << CloseBy::WindowSystem;
}

void FramelessWindowTest::closingRejectsHostedDialog() {
    QFETCH(Hosted, hosted);
    QFETCH(CloseBy, closeBy);

    FramelessWindow frame;
    std::unique_ptr<QDialog> dialog;
    // Destroyed starts like DialogEx; its dialog is deleted right after hosting.
    if (hosted == Hosted::DialogEx || hosted == Hosted::Destroyed) dialog = std::make_unique<QDialogEx>();
    if (hosted == Hosted::PlainDialog) dialog = std::make_unique<QDialog>();
    if (dialog) frame.hostWidget(dialog.get());
    // The unique_ptr becomes empty here, so a destroyed dialog takes the no-dialog path below, and
    // the frame must cope with its hosted dialog being gone.
    if (hosted == Hosted::Destroyed) dialog.reset();
    frame.show();

    auto close = [&] {
        if (closeBy == CloseBy::Button) {
            part<QToolButton>(frame, "closeButton")->click();
        } else {
            // What the window system sends for Alt+F4 or the task bar's close.
            QCloseEvent event;
            QCoreApplication::sendEvent(frame.windowHandle(), &event);
        }
    };

    // With no dialog to reject, closing must simply hide the frame.
    if (!dialog) {
        close();
        QVERIFY(!frame.isVisible());
        return;
    }
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    // Runs the close from inside exec()'s event loop. Using the dialog as the context object drops
    // the call if the dialog is deleted first.
    QTimer::singleShot(0, dialog.get(), close);
    // Ends a loop that the close failed to end, so the comparison reports it.
    QTimer::singleShot(10000, dialog.get(), [&] { dialog->done(42); });
    const int result = dialog->exec();
    // A proper close returns Rejected, fires rejected exactly once and hides the frame with it.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!frame.isVisible());
}

VOSKMERE_QTEST_MAIN(FramelessWindowTest)

#include "FramelessWindowTest.moc"
