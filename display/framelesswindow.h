#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <memory>
#include <optional>

class QCloseEvent;
class QEvent;
class QIcon;
class QKeyEvent;
class QMouseEvent;

namespace Ui {
class FramelessWindow;
}

// A top-level window without the system's frame that draws its own rounded
// frame with a drop shadow and its own title bar, resizes itself from its
// borders and hosts one dialog in its content area (see prepareDialogWindow).
// It watches every event of the program from the moment it exists, because
// a border resize must follow the pointer wherever it goes. GUI thread only.
class FramelessWindow : public QWidget {
    Q_OBJECT

public:
    explicit FramelessWindow(QWidget* parent = nullptr);
    ~FramelessWindow() override;

    // Puts `widget` into the content area and remembers it as the hosted
    // dialog, which the frame's close then ends.
    void hostWidget(QWidget* widget);

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Shown in the title bar; the frame's own system window title stays
    // empty.
    void setWindowTitle(const QString& text);
    void setWindowIcon(const QIcon& ico);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A double-click on the frame's own area does nothing.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Keys that reach the frame itself: no widget of the hosted dialog has
    // the focus (the running progress window shows no button). They go on
    // to the dialog, as they reach a dialog of its own in that state.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    virtual void handleBorderMove(QMouseEvent* event);

private slots:
    void on_applicationStateChanged(Qt::ApplicationState state);
    void on_minimizeButton_clicked();
    void on_restoreButton_clicked();
    void on_maximizeButton_clicked();
    void on_closeButton_clicked();
    void on_windowTitlebar_doubleClicked();

private:
    void applyFrameStyle(bool active, bool normalState);
    QString titlebarSheet(bool active, bool normalState) const;
    void applyThemeIcons();
    void maximize();
    void restore();
    void setEdges(bool top, bool left, bool right, bool bottom);
    void fitToContent();
    bool passKeyToDialog(QKeyEvent* event);
    QSize resizeLimits() const;

    std::unique_ptr<Ui::FramelessWindow> ui;
    QRect pressGeometry;
    static constexpr quint8 kResizeBorder = 15;
    bool framePressed = false;
    bool edgeTop = false;
    bool edgeLeft = false;
    bool edgeRight = false;
    bool edgeBottom = false;
    // The dialog in the content area; cleared when that dialog is destroyed.
    QPointer<QWidget> hostedWidget;
    // Where the frame was before it maximized itself, with no window manager
    // to do it and to restore it.
    std::optional<QRect> selfMaximizedFrom;
    // A key passed on to the dialog and ignored there comes back up to the
    // frame, its parent: it is not passed on a second time.
    bool passingKey = false;
    // The theme when the frame was built: its pictures and title-bar colours.
    const QString themeFolder;
};
