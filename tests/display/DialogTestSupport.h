#pragma once

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtTest>
#include <functional>

#include "wireroomvalidator.h"

// Helpers for the tests of the dialogs that a command opens: running a dialog
// as its caller does and answering it as a user would, typing through the
// window so that keys reach whichever widget has the focus, and installing
// one of the program's translation files for a while, or recording what
// the code looks up.
namespace voskmere::test {

// How the user ends a dialog.
enum class Answer { Ok, Cancel, Escape, CloseButton };

// What execAnswering returns when the answer left the dialog open.
constexpr int kDialogNotEnded = -1;

inline void pressButton(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    if (QPushButton* button = box ? box->button(which) : nullptr) QTest::mouseClick(button, Qt::LeftButton);
}

inline void giveAnswer(QDialog& dialog, Answer answer) {
    switch (answer) {
        case Answer::Ok: pressButton(dialog, QDialogButtonBox::Ok); break;
        case Answer::Cancel: pressButton(dialog, QDialogButtonBox::Cancel); break;
        case Answer::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case Answer::CloseButton: {
            // What the window system delivers for the title bar's close button.
            QCloseEvent event;
            QCoreApplication::sendEvent(dialog.windowHandle(), &event);
            break;
        }
    }
}

// Runs dialog.exec() as a command routine does and, from inside its loop,
// runs `act` (typing, choosing) and then gives `answer`. Returns what exec()
// returned, or kDialogNotEnded if the dialog was still open ten seconds on.
inline int execAnswering(QDialog& dialog, Answer answer, const std::function<void()>& act = {}) {
    QTimer user;
    user.setSingleShot(true);
    QObject::connect(&user, &QTimer::timeout, &dialog, [&] {
        if (act) act();
        giveAnswer(dialog, answer);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &dialog, [&] { dialog.done(kDialogNotEnded); });
    user.start(0);
    watchdog.start(10000);
    return dialog.exec();
}

// Types `text` into the window as the keyboard would: each key goes to the
// window's focus widget, not to a widget the test picks. Latin-1 text only.
inline void typeIntoWindow(QWidget& window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window.windowHandle(), c.toLatin1());
}

// True if `field` holds `secret` but shows it masked: one and the same
// mask character for each character, none of the secret's own.
inline bool showsMasked(const QLineEdit& field, const QString& secret) {
    const QString shown = field.displayText();
    if (field.text() != secret || shown.size() != secret.size()) return false;
    for (const QChar c : shown) {
        if (c != shown.at(0) || secret.contains(c)) return false;
    }
    return true;
}

// A character of four bytes in UTF-8 (U+1F511), two UTF-16 units.
inline const QString kFourByteChar = QString::fromUtf8("\xF0\x9F\x94\x91");

// `count` ASCII letters followed by `tail`.
inline QString padded(int count, const QString& tail = QString()) {
    return QString(count, QLatin1Char('a')) + tail;
}

// As many four-byte characters as fit in `bytes`, the rest in ASCII.
inline QString fourByteFill(int bytes) {
    return padded(bytes % 4, kFourByteChar.repeated(bytes / 4));
}

// How text reaches a field: typed one character at a time (a four-byte
// character as one key, as a keyboard or input method delivers it), or
// pasted from the clipboard at once.
enum class Entry { Typed, Pasted };

inline void enterText(QLineEdit& field, const QString& text, Entry entry) {
    if (entry == Entry::Pasted) {
        QApplication::clipboard()->setText(text);
        QTest::keySequence(&field, QKeySequence::Paste);
        return;
    }
    for (int i = 0; i < text.size(); ++i) {
        const int units = text.at(i).isHighSurrogate() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, text.mid(i, units), Qt::NoModifier);
        i += units - 1;
    }
}

// The room of the password field in checkFieldRoom: a message of 10239
// bytes, its NUL included, holds this envelope and what fills the empty
// "text" (sizeof counts the NUL).
constexpr int kFieldRoom = 10239 - int(sizeof R"({"message_type":"t","text":""})");

// Rows for checkFieldRoom: what is in the field first (pasted), what is then
// typed or pasted, and what the field holds afterwards. Too much is refused
// whole, never cut.
inline void addFieldRoomRows() {
    const int room = kFieldRoom;
    QTest::addColumn<QString>("before");
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("expected");

    QTest::newRow("typed 1-byte up to the limit") << padded(room - 1) << Entry::Typed << "a" << padded(room);
    QTest::newRow("typed 1-byte one past") << padded(room) << Entry::Typed << "b" << padded(room);
    QTest::newRow("typed 4-byte up to the limit")
        << padded(room - 4) << Entry::Typed << kFourByteChar << padded(room - 4, kFourByteChar);
    QTest::newRow("typed 4-byte one past") << padded(room - 3) << Entry::Typed << kFourByteChar << padded(room - 3);
    QTest::newRow("pasted 1-byte at the limit") << QString() << Entry::Pasted << padded(room) << padded(room);
    QTest::newRow("pasted 1-byte one past") << QString() << Entry::Pasted << padded(room + 1) << QString("");
    QTest::newRow("pasted 4-byte at the limit")
        << QString() << Entry::Pasted << fourByteFill(room) << fourByteFill(room);
    QTest::newRow("pasted 4-byte one past")
        << QString() << Entry::Pasted << padded(room - 3, kFourByteChar) << QString("");
    QTest::newRow("pasted after typing, one past") << "xy" << Entry::Pasted << padded(room - 1) << "xy";
}

// Runs one row of addFieldRoomRows on a dialog whose password field is
// `fieldName`, limited as a command routine limits it, and accepts it.
template <typename Dialog>
void checkFieldRoom(const char* fieldName) {
    QFETCH(QString, before);
    QFETCH(Entry, entry);
    QFETCH(QString, entered);
    QFETCH(QString, expected);

    const WireRoomValidator room(nlohmann::json{{"message_type", "t"}}, "text");
    Dialog dialog;
    dialog.setPasswordValidator(&room);
    auto* field = dialog.template findChild<QLineEdit*>(fieldName);
    QVERIFY(field);
    const int result = execAnswering(dialog, Answer::Ok, [&] {
        enterText(*field, before, Entry::Pasted);
        enterText(*field, entered, entry);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.password(), expected);
}

// Installs the program's translation file for `lang` ("zh_CN", "en_US")
// while it lives. Dialogs built meanwhile show that language.
class ScopedTranslation {
public:
    explicit ScopedTranslation(const QString& lang) {
        installed = translator.load(QStringLiteral(":/voskmere_%1.qm").arg(lang)) &&
                    QCoreApplication::installTranslator(&translator);
    }
    ~ScopedTranslation() { QCoreApplication::removeTranslator(&translator); }
    ScopedTranslation(const ScopedTranslation&) = delete;
    ScopedTranslation& operator=(const ScopedTranslation&) = delete;

    bool isInstalled() const { return installed; }

private:
    QTranslator translator;
    bool installed = false;
};

// Records every lookup made while installed, and translates nothing.
class RecordingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        lookups << qMakePair(QString::fromUtf8(context), QString::fromUtf8(source));
        return QString();
    }
    mutable QList<QPair<QString, QString>> lookups;
};

}  // namespace voskmere::test

Q_DECLARE_METATYPE(voskmere::test::Answer)
Q_DECLARE_METATYPE(voskmere::test::Entry)
