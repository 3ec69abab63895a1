#include <QDesktopWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>
#include <string>

#include "QtTestMain.h"
#include "Settings.h"
#include "framelesswindow.h"
#include "preparedialogwindow.h"
#include "qdialogbuttonbox2.h"
#include "qdialogex.h"

namespace {

FramelessWindow* frameOf(QWidget* dialog) { return qobject_cast<FramelessWindow*>(dialog->window()); }

void storeCustomTitle(const std::string& value) { Settings::instance().setValue(kSettingCustomTitle, value); }

// A dialog as the display's forms build them: a field, and Ok and Cancel in a
// QDialogButtonBox2 linked to accept and reject.
struct FormDialog {
    QDialogEx dialog;
    QLineEdit* field;
    QDialogButtonBox2* buttons;

    FormDialog() {
        dialog.setWindowTitle(QStringLiteral("Form Title"));
        auto* layout = new QVBoxLayout(&dialog);
        field = new QLineEdit(&dialog);
        buttons = new QDialogButtonBox2(&dialog);
        buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(field);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    }
};

// Runs `dialog` modally with `during` called once its loop runs; a watchdog
// ends a loop that `during` failed to end, so the caller's checks report it.
int execWith(QDialog& dialog, const std::function<void()>& during) {
    QTimer::singleShot(0, &dialog, during);
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(42); });
    return dialog.exec();
}

// Key presses as the window system delivers them: to the focused window,
// which hands them to its focus widget.
void typeIntoFocusWindow(const QString& text) {
    for (const QChar c : text) QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
}

enum class Ending { Ok, Cancel, Escape, Close };

}  // namespace

Q_DECLARE_METATYPE(Ending)

class PrepareDialogWindowTest : public QObject {
    Q_OBJECT

private slots:
    // First, while nothing has stored the key yet.
    void missingSettingLeavesDialogUnframed();
    void customTitleReading_data();
    void customTitleReading();
    void centredPosition_data();
    void centredPosition();
    void windowIsCentredOnDesktop_data();
    void windowIsCentredOnDesktop();
    void windowIsSizedToContent_data();
    void windowIsSizedToContent();
    void framedTitleBarShowsTitleAndIcon();
    void unframedDialogKeepsItsOwnTitle();
    void frameClosesWhenDialogExEnds_data();
    void frameClosesWhenDialogExEnds();
    void framedPlainDialogLeavesFrameShown();
    void stayOnTopFlag_data();
    void stayOnTopFlag();
    void keyboardReachesDialog_data();
    void keyboardReachesDialog();
    void cleanup();
};

void PrepareDialogWindowTest::cleanup() {
    storeCustomTitle("0");
    // The program never deletes a frame; a test does, so that one case's
    // frames do not meet the next case.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<FramelessWindow*>(widget)) delete widget;
    }
}

void PrepareDialogWindowTest::missingSettingLeavesDialogUnframed() {
    QCOMPARE(Settings::instance().getValue(kSettingCustomTitle, "missing"), std::string("missing"));
    QDialogEx dialog;
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    QVERIFY(dialog.isWindow());
    QVERIFY(!frameOf(&dialog));
}

void PrepareDialogWindowTest::customTitleReading_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("framed");

    QTest::newRow("0") << "0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("word") << "yes" << false;
    QTest::newRow("beyond 32 bits") << "99999999999" << false;
    QTest::newRow("blank") << " " << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("2") << "2" << true;
    QTest::newRow("-1") << "-1" << true;
    QTest::newRow("leading blank") << " 1" << true;
    QTest::newRow("trailing letters") << "1x" << true;
}

void PrepareDialogWindowTest::customTitleReading() {
    QFETCH(QString, stored);
    QFETCH(bool, framed);

    storeCustomTitle(stored.toStdString());
    QDialogEx dialog;
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    FramelessWindow* frame = frameOf(&dialog);
    QCOMPARE(frame != nullptr, framed);
    QCOMPARE(dialog.isWindow(), !framed);
    if (frame) {
        QVERIFY(frame->isVisible());
        QCOMPARE(dialog.parentWidget(), frame->findChild<QWidget*>("windowContent"));
    }
}

void PrepareDialogWindowTest::centredPosition_data() {
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");

    QTest::newRow("fits") << QSize(1920, 1080) << QSize(600, 400) << QPoint(660, 340);
    QTest::newRow("odd difference rounds down") << QSize(1920, 1080) << QSize(101, 51) << QPoint(909, 514);
    QTest::newRow("wider than the desktop") << QSize(1920, 1080) << QSize(1925, 100) << QPoint(-2, 490);
    QTest::newRow("one wider and taller") << QSize(1920, 1080) << QSize(1921, 1081) << QPoint(0, 0);
    QTest::newRow("three taller") << QSize(1280, 1024) << QSize(200, 1027) << QPoint(540, -1);
}

void PrepareDialogWindowTest::centredPosition() {
    QFETCH(QSize, desktop);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    QCOMPARE(centredWindowPosition(desktop, window), expected);
}

void PrepareDialogWindowTest::windowIsCentredOnDesktop_data() {
    QTest::addColumn<bool>("framed");
    QTest::newRow("unframed") << false;
    QTest::newRow("framed") << true;
}

void PrepareDialogWindowTest::windowIsCentredOnDesktop() {
    QFETCH(bool, framed);

    storeCustomTitle(framed ? "1" : "0");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    QWidget* window = form.dialog.window();
    QCOMPARE(window->pos(), centredWindowPosition(QApplication::desktop()->size(), window->size()));
}

void PrepareDialogWindowTest::windowIsSizedToContent_data() {
    QTest::addColumn<bool>("framed");
    QTest::newRow("unframed") << false;
    QTest::newRow("framed") << true;
}

void PrepareDialogWindowTest::windowIsSizedToContent() {
    QFETCH(bool, framed);

    storeCustomTitle(framed ? "1" : "0");
    // A form whose designer size is far larger than its content needs; the
    // frame's own form is larger than this content too.
    FormDialog form;
    form.dialog.resize(900, 700);
    FormDialog reference;
    reference.dialog.adjustSize();

    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    if (!framed) QCOMPARE(form.dialog.size(), reference.dialog.size());
    const QSize windowSize = form.dialog.window()->size();
    QVERIFY2(windowSize.width() < 400 && windowSize.height() < 300, qPrintable(QStringLiteral("%1x%2").arg(windowSize.width()).arg(windowSize.height())));
}

void PrepareDialogWindowTest::framedTitleBarShowsTitleAndIcon() {
    storeCustomTitle("1");
    QDialogEx dialog;
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    FramelessWindow* frame = frameOf(&dialog);
    QVERIFY(frame);
    QCOMPARE(frame->findChild<QLabel*>("titleText")->text(), QStringLiteral("Filter"));
    QCOMPARE(frame->windowTitle(), QString());
    const QPixmap icon = frame->findChild<QLabel*>("icon")->pixmap(Qt::ReturnByValue);
    // The program icon is taller than wide, so it fills the 20 x 20 box in
    // height only.
    const QPixmap expected = QIcon(QStringLiteral(":/res/icons/voskmere.ico")).pixmap(QSize(20, 20));
    QVERIFY(!expected.isNull());
    QCOMPARE(icon.toImage(), expected.toImage());
}

void PrepareDialogWindowTest::unframedDialogKeepsItsOwnTitle() {
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Remote Encrypt"));
    QCOMPARE(form.dialog.windowTitle(), QStringLiteral("Form Title"));
    for (QWidget* widget : QApplication::allWidgets()) {
        QVERIFY(widget->windowTitle() != QStringLiteral("Remote Encrypt"));
        if (auto* label = qobject_cast<QLabel*>(widget)) QVERIFY(label->text() != QStringLiteral("Remote Encrypt"));
    }
}

void PrepareDialogWindowTest::frameClosesWhenDialogExEnds_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("expectedResult");

    QTest::newRow("Ok") << Ending::Ok << int(QDialog::Accepted);
    QTest::newRow("Cancel") << Ending::Cancel << int(QDialog::Rejected);
    QTest::newRow("Escape") << Ending::Escape << int(QDialog::Rejected);
    QTest::newRow("close") << Ending::Close << int(QDialog::Rejected);
}

void PrepareDialogWindowTest::frameClosesWhenDialogExEnds() {
    QFETCH(Ending, ending);
    QFETCH(int, expectedResult);

    storeCustomTitle("1");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    FramelessWindow* frame = frameOf(&form.dialog);
    QVERIFY(frame);

    bool frameShownAfterEnding = true;
    const int result = execWith(form.dialog, [&] {
        switch (ending) {
            case Ending::Ok: form.buttons->button(QDialogButtonBox::Ok)->click(); break;
            case Ending::Cancel: form.buttons->button(QDialogButtonBox::Cancel)->click(); break;
            case Ending::Escape: QTest::keyClick(form.field, Qt::Key_Escape); break;
            case Ending::Close: form.dialog.close(); break;
        }
        frameShownAfterEnding = frame->isVisible();
    });
    QCOMPARE(result, expectedResult);
    QVERIFY(!frameShownAfterEnding);
}

void PrepareDialogWindowTest::framedPlainDialogLeavesFrameShown() {
    storeCustomTitle("1");
    QDialog dialog;
    prepareDialogWindow(&dialog, QStringLiteral("About"));
    FramelessWindow* frame = frameOf(&dialog);
    QVERIFY(frame);

    const int result = execWith(dialog, [&] { dialog.accept(); });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(frame->isVisible());
}

void PrepareDialogWindowTest::stayOnTopFlag_data() {
    QTest::addColumn<bool>("framed");
    QTest::newRow("unframed") << false;
    QTest::newRow("framed") << true;
}

void PrepareDialogWindowTest::stayOnTopFlag() {
    QFETCH(bool, framed);

    storeCustomTitle(framed ? "1" : "0");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    QVERIFY(form.dialog.windowFlags() & Qt::WindowStaysOnTopHint);

    bool windowOnTop = false;
    execWith(form.dialog, [&] {
        windowOnTop = form.dialog.window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint;
        form.dialog.reject();
    });
    // Framed, the flag stays with the child dialog: the frame is not on top.
    QCOMPARE(windowOnTop, !framed);
    QCOMPARE(form.dialog.isWindow(), !framed);
}

void PrepareDialogWindowTest::keyboardReachesDialog_data() {
    QTest::addColumn<bool>("framed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expectedResult");

    QTest::newRow("unframed, Return") << false << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("unframed, Escape") << false << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("framed, Return") << true << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("framed, Enter") << true << int(Qt::Key_Enter) << int(QDialog::Accepted);
    QTest::newRow("framed, Escape") << true << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void PrepareDialogWindowTest::keyboardReachesDialog() {
    QFETCH(bool, framed);
    QFETCH(int, key);
    QFETCH(int, expectedResult);

    storeCustomTitle(framed ? "1" : "0");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Password"));

    bool fieldFocused = false;
    bool windowActive = false;
    const int result = execWith(form.dialog, [&] {
        fieldFocused = QTest::qWaitFor([&] { return QApplication::focusWidget() == form.field; }, 5000);
        windowActive = QApplication::activeWindow() == form.dialog.window();
        if (!fieldFocused || !QGuiApplication::focusWindow()) return;
        typeIntoFocusWindow(QStringLiteral("secret"));
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key(key));
    });
    QVERIFY(fieldFocused);
    QVERIFY(windowActive);
    QCOMPARE(form.field->text(), QStringLiteral("secret"));
    QCOMPARE(result, expectedResult);
    if (framed) QVERIFY(!frameOf(&form.dialog)->isVisible());
}

VOSKMERE_QTEST_MAIN(PrepareDialogWindowTest)

#include "PrepareDialogWindowTest.moc"
