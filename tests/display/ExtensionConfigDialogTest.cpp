/*
 * Tests the settings dialog: which list items its stored values select and what it writes back
 * while loading, what choosing an item stores and when the restart notice comes, that every way of
 * ending it keeps what was stored, that its hidden edits store raw text, that Check starts an
 * updater detached from this process, its translations and its tab order. Cases share one settings
 * store; StoredSettings::apply rewrites all six keys at the start of a case, except the first
 * case, which needs an empty store and so must run first. ModalAnswerer records and ends message
 * boxes. The updater cases write a shell script that reports its streams, folder, arguments and
 * parent to a file.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "DialogTestSupport.h"
#include "ModalAnswerer.h"
#include "NumericSetting.h"
#include "QtTestMain.h"
#include "Settings.h"
#include "TempFolder.h"
#include "extensionconfigdialog.h"
#include "updaterlauncher.h"

using voskmere::test::ModalAnswerer;
using voskmere::test::RecordingTranslator;
using voskmere::test::ShownMessageBox;

namespace {

const QString kNoticeTitle = QStringLiteral("Language Setting");
const QString kNoticeText = QStringLiteral("Language setting will take effect after restart.");
// The default given to getValue, so a key missing from the store reads as "<absent>" and differs
// from an empty value.
const char kAbsent[] = "<absent>";

QString stored(const std::string& key) { return QString::fromStdString(Settings::instance().getValue(key, kAbsent)); }

void store(const std::string& key, const QString& value) { Settings::instance().setValue(key, value.toStdString()); }

// Gives every key of the dialog a value, so that no case sees another's.
struct StoredSettings {
    // These match what the dialog shows with no settings file: System, No, English, crypt status
    // 0, "10" and "git".
    QString theme = "0";
    QString customTitle = "0";
    QString language = "0";
    QString cryptStatus = "0";
    QString localEditStoreTimer = "10";
    QString gitPath = "git";

    // Overwrites all six keys, so nothing a previous case stored carries over.
    void apply() const {
        store(kSettingTheme, theme);
        store(kSettingCustomTitle, customTitle);
        store(kSettingLanguage, language);
        store(kSettingCryptStatusChoice, cryptStatus);
        store(kSettingLocalEditStoreTimer, localEditStoreTimer);
        store(kSettingGitPath, gitPath);
    }
};

// Looks widgets up by object name; findChild gives nullptr for a missing name, and the callers
// dereference it without checking.
struct Form {
    explicit Form(ExtensionConfigDialog& dialog) : dialog(dialog) {}

    QComboBox* combo(const char* name) const { return dialog.findChild<QComboBox*>(name); }
    QComboBox* theme() const { return combo("comboBoxTheme"); }
    QComboBox* customTitle() const { return combo("comboxCustomTitle"); }
    QComboBox* language() const { return combo("comboBoxLanguage"); }
    QComboBox* cryptStatus() const { return combo("comboCryptStatusChoice"); }
    QLineEdit* edit(const char* name) const { return dialog.findChild<QLineEdit*>(name); }
    QPushButton* button(QDialogButtonBox::StandardButton which) const {
        return dialog.findChild<QDialogButtonBox*>("buttonBox")->button(which);
    }
    // The object named "pushButton" is the Check button.
    QPushButton* check() const { return dialog.findChild<QPushButton*>("pushButton"); }

    // Held by reference: a Form must not outlive its dialog.
    ExtensionConfigDialog& dialog;
};

// A notice counts only when both title and text match the restart notice.
bool isRestartNotice(const ShownMessageBox& box) { return box.title == kNoticeTitle && box.text == kNoticeText; }

// A fake updater that writes, once it runs, what it was given: its standard
// streams, working directory, argument count and parent process.
const char kFakeUpdaterMark[] = "# fake VoskmereUpdater written by ExtensionConfigDialogTest";

// Writes the fake at updaterProgramPath(folder) and returns that path, or an empty string if the
// file cannot be opened. The script writes six lines to report.part and then renames it to report,
// so whoever waits for the report never reads half of it.
QString writeFakeUpdater(const QString& folder, const QString& report) {
    const QString path = updaterProgramPath(folder);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    // The streams are read through the shell's own process entry, before
    // anything here redirects them.
    script.write(QStringLiteral("#!/bin/sh\n%1\n"
                                "printf '%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
                                "\"$(readlink /proc/$$/fd/2)\" \"$(pwd)\" \"$#\" \"$PPID\" > '%2.part'\n"
                                "mv '%2.part' '%2'\n")
                     .arg(kFakeUpdaterMark, report)
                     .toUtf8());
    script.close();
    // Owner read, write and execute only; without execute the updater could not be started.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Empty list if the file cannot be read; SkipEmptyParts drops the empty piece after the final
// newline.
QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The fake updater beside the test program, for as long as it lives.
class FakeUpdaterBesideProgram {
public:
    explicit FakeUpdaterBesideProgram(const QString& report)
        : path(updaterProgramPath(QCoreApplication::applicationDirPath())) {
        // Never replace an updater that someone else put there.
        if (QFile::exists(path) && !readLines(path).contains(kFakeUpdaterMark)) return;
        // If an earlier fake was left behind (it holds the mark line), it is overwritten; on a
        // foreign updater written stays false and the caller's QVERIFY2 fails.
        written = !writeFakeUpdater(QCoreApplication::applicationDirPath(), report).isEmpty();
    }
    ~FakeUpdaterBesideProgram() {
        // Removes only a file this object wrote.
        if (written) QFile::remove(path);
    }
    FakeUpdaterBesideProgram(const FakeUpdaterBesideProgram&) = delete;
    FakeUpdaterBesideProgram& operator=(const FakeUpdaterBesideProgram&) = delete;

    bool written = false;

private:
    QString path;
};

// Makes this process's standard input a pipe for as long as it lives, so
// that an updater which inherited it would not report the null device, as it
// would under a test runner whose input already is the null device.
class StdinFromPipe {
public:
    // Keeps a copy of the original fd 0. The pipe's ends carry O_CLOEXEC, but dup2 gives the new
    // fd 0 without that flag, so a child that kept this input would report a pipe.
    StdinFromPipe() : saved(::dup(STDIN_FILENO)) {
        int fds[2];
        if (saved < 0 || ::pipe2(fds, O_CLOEXEC) != 0) return;
        // active is true only once fd 0 really is the pipe's read end.
        active = ::dup2(fds[0], STDIN_FILENO) == STDIN_FILENO;
        ::close(fds[0]);
        writeEnd = fds[1];
    }
    // Puts the original input back on fd 0 and closes the copy and the write end.
    ~StdinFromPipe() {
        if (saved >= 0) {
            ::dup2(saved, STDIN_FILENO);
            ::close(saved);
        }
        if (writeEnd >= 0) ::close(writeEnd);
    }
    StdinFromPipe(const StdinFromPipe&) = delete;
    StdinFromPipe& operator=(const StdinFromPipe&) = delete;

    bool active = false;

private:
    int saved = -1;
    int writeEnd = -1;
};

// What the fake updater must have reported when started from `workingDir`.
void verifyUpdaterReport(const QString& report, const QString& workingDir) {
    // Waits up to 10 s: the updater runs on its own, and the report appears only whole.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 10000);
    const QStringList lines = readLines(report);
    QCOMPARE(lines.size(), 6);
    // Not our streams: nothing the updater leaves running holds the pipes
    // of whoever started the display.
    QCOMPARE(lines.mid(0, 3), QStringList({"/dev/null", "/dev/null", "/dev/null"}));
    // Compared as canonical paths, so symbolic links in either path do not matter.
    QCOMPARE(QDir(lines[3]).canonicalPath(), QDir(workingDir).canonicalPath());
    // "$#" of 0: the updater got no arguments.
    QCOMPARE(lines[4], QStringLiteral("0"));
    // The updater's parent must not be this process.
    QVERIFY2(lines[5].toLongLong() != QCoreApplication::applicationPid(), "the updater is not detached");
}

}  // namespace

// Lets StoredSettings be a column type of the data rows.
Q_DECLARE_METATYPE(StoredSettings)

class ExtensionConfigDialogTest : public QObject {
    Q_OBJECT

private slots:
    void noSettingsFileOpensOnDefaultsAndStoresNothing();
    void storedValuesSelectTheLists_data();
    void storedValuesSelectTheLists();
    void choosingChineseAndBackNoticesEachTime();
    void choosingSystemAlsoTurnsTheFrameOff();
    void choosingAnItem_data();
    void choosingAnItem();
    void endingKeepsStoredChanges_data();
    void endingKeepsStoredChanges();
    void hiddenEditsStoreTheirTextAsTyped();
    void checkStartsTheUpdaterBesideTheProgram();
    void checkWithoutUpdaterShowsNothing();
    void updaterInAFolderWithABlankStarts();
    void everyTextHasAnEnglishRow();
    void tabVisitsTheVisibleControlsInFormOrder();
};

void ExtensionConfigDialogTest::noSettingsFileOpensOnDefaultsAndStoresNothing() {
    for (const std::string* key : {&kSettingTheme, &kSettingCustomTitle, &kSettingLanguage, &kSettingCryptStatusChoice,
                                   &kSettingLocalEditStoreTimer, &kSettingGitPath}) {
        // Any key already present means another case ran before this one.
        QVERIFY2(stored(*key) == kAbsent, "this case must run first, with an empty settings folder");
    }
    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    Form form(dialog);
    // Sized to what its visible rows need, not to the form's 300 x 297.
    QCOMPARE(dialog.size(), dialog.sizeHint());
    // Below the form's 297, since six widgets of the form are hidden.
    QVERIFY(dialog.height() < 297);
    QCOMPARE(dialog.minimumWidth(), 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(form.theme()->currentText(), QStringLiteral("System"));
    QCOMPARE(form.customTitle()->currentText(), QStringLiteral("No"));
    QCOMPARE(form.language()->currentText(), QStringLiteral("English"));
    QCOMPARE(form.cryptStatus()->currentIndex(), 0);
    QCOMPARE(form.edit("edtLocalEditStoreTimer")->text(), QStringLiteral("10"));
    QCOMPARE(form.edit("edtGitPath")->text(), QStringLiteral("git"));
    // Theme, frame, language and the updater are all the user gets to see.
    for (const char* name : {"label", "edtLocalEditStoreTimer", "label_3", "comboCryptStatusChoice", "label_4",
                             "edtGitPath"}) {
        QVERIFY2(!dialog.findChild<QWidget*>(name)->isVisible(), name);
    }
    for (const char* name : {"label_2", "comboBoxTheme", "label_5", "comboxCustomTitle", "label_8",
                             "comboBoxLanguage", "label_6", "pushButton", "buttonBox"}) {
        QVERIFY2(dialog.findChild<QWidget*>(name)->isVisible(), name);
    }
    QCOMPARE(form.button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
    QCOMPARE(form.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
    QCOMPARE(form.check()->text(), QStringLiteral("Check"));
    QCOMPARE(form.check()->styleSheet(), QStringLiteral("text-align: left;"));

    // Opening and showing raises no notice.
    QVERIFY(answerer.boxes.isEmpty());
    for (const std::string* key : {&kSettingTheme, &kSettingCustomTitle, &kSettingLanguage, &kSettingCryptStatusChoice,
                                   &kSettingLocalEditStoreTimer, &kSettingGitPath}) {
        // Nor does it store anything, defaults included.
        QCOMPARE(stored(*key), QString(kAbsent));
    }
}

void ExtensionConfigDialogTest::storedValuesSelectTheLists_data() {
    QTest::addColumn<StoredSettings>("before");
    // Indexes shown by theme, frame, language and crypt-status lists.
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<StoredSettings>("after");
    QTest::addColumn<int>("notices");

    // Adds one data row: name, settings before, shown indexes, settings after, notice count.
    const auto row = [](const char* name, StoredSettings before, QList<int> shown, StoredSettings after, int notices) {
        QTest::newRow(name) << before << shown << after << notices;
    };
    StoredSettings s;
    // Copies base, applies change to the copy and returns it, so each row starts from the
    // defaults.
    const auto with = [](StoredSettings base, const std::function<void(StoredSettings&)>& change) {
        change(base);
        return base;
    };
    // The rows expect this: theme, frame and language store a value, with a notice, only when the
    // index shown differs from the stored value as read; the crypt-status list stores on every
    // index change and raises no notice.
    row("theme 2", with(s, [](auto& v) { v.theme = "2"; }), {2, 0, 0, 0}, with(s, [](auto& v) { v.theme = "2"; }), 0);
    // Leading blank and trailing letters are ignored: " 2x" selects 2, which equals what it reads,
    // so it stays stored as " 2x".
    row("theme ' 2x' reads as 2", with(s, [](auto& v) { v.theme = " 2x"; }), {2, 0, 0, 0},
        with(s, [](auto& v) { v.theme = " 2x"; }), 0);
    row("theme abc reads as 0", with(s, [](auto& v) { v.theme = "abc"; }), {0, 0, 0, 0},
        with(s, [](auto& v) { v.theme = "abc"; }), 0);
    // No item 7: the list shows -1, which differs from 7, so -1 is stored with one notice.
    row("theme 7 has no item", with(s, [](auto& v) { v.theme = "7"; }), {-1, 0, 0, 0},
        with(s, [](auto& v) { v.theme = "-1"; }), 1);
    // -1 is shown and already stored: nothing written, no notice.
    row("theme -1 already stored", with(s, [](auto& v) { v.theme = "-1"; }), {-1, 0, 0, 0},
        with(s, [](auto& v) { v.theme = "-1"; }), 0);
    row("frame 1", with(s, [](auto& v) { v.customTitle = "1"; }), {0, 1, 0, 0},
        with(s, [](auto& v) { v.customTitle = "1"; }), 0);
    row("language 1", with(s, [](auto& v) { v.language = "1"; }), {0, 0, 1, 0},
        with(s, [](auto& v) { v.language = "1"; }), 0);
    row("language 7 has no item", with(s, [](auto& v) { v.language = "7"; }), {0, 0, -1, 0},
        with(s, [](auto& v) { v.language = "-1"; }), 1);
    // Too large for an int, so it reads as 0: index 0 is unchanged and nothing is stored.
    row("language beyond 32 bits reads as 0", with(s, [](auto& v) { v.language = "99999999999"; }), {0, 0, 0, 0},
        with(s, [](auto& v) { v.language = "99999999999"; }), 0);
    // One notice for each of the three lists.
    row("all three 7", with(s, [](auto& v) { v.theme = v.customTitle = v.language = "7"; }), {-1, -1, -1, 0},
        with(s, [](auto& v) { v.theme = v.customTitle = v.language = "-1"; }), 3);
    row("crypt status 1 stored again", with(s, [](auto& v) { v.cryptStatus = "1"; }), {0, 0, 0, 1},
        with(s, [](auto& v) { v.cryptStatus = "1"; }), 0);
    // "01" moves the index from 0 to 1, and the crypt-status list stores the index, "1".
    row("crypt status 01 stored back as 1", with(s, [](auto& v) { v.cryptStatus = "01"; }), {0, 0, 0, 1},
        with(s, [](auto& v) { v.cryptStatus = "1"; }), 0);
    row("crypt status 7 stored as -1", with(s, [](auto& v) { v.cryptStatus = "7"; }), {0, 0, 0, -1},
        with(s, [](auto& v) { v.cryptStatus = "-1"; }), 0);
    // "00" reads as 0, the list's index does not change, so nothing is stored.
    row("crypt status 00 left as it is", with(s, [](auto& v) { v.cryptStatus = "00"; }), {0, 0, 0, 0},
        with(s, [](auto& v) { v.cryptStatus = "00"; }), 0);
    // The edits show the stored text as it is, decoded from UTF-8.
    row("edits take stored UTF-8",
        with(s, [](auto& v) { v.localEditStoreTimer = "abc"; v.gitPath = QString::fromUtf8("/opt/gït bin/git"); }),
        {0, 0, 0, 0},
        with(s, [](auto& v) { v.localEditStoreTimer = "abc"; v.gitPath = QString::fromUtf8("/opt/gït bin/git"); }), 0);
}

void ExtensionConfigDialogTest::storedValuesSelectTheLists() {
    QFETCH(StoredSettings, before);
    QFETCH(QList<int>, shown);
    QFETCH(StoredSettings, after);
    QFETCH(int, notices);
    before.apply();

    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    Form form(dialog);
    // Any notice came up while the dialog was being built, before it showed.
    QCOMPARE(answerer.boxes.size(), notices);
    for (const ShownMessageBox& box : answerer.boxes) {
        QVERIFY(isRestartNotice(box));
        // The notice came while the dialog was built, before it was shown.
        QVERIFY(!box.parentVisible);
    }
    QCOMPARE((QList<int>{form.theme()->currentIndex(), form.customTitle()->currentIndex(),
                         form.language()->currentIndex(), form.cryptStatus()->currentIndex()}),
             shown);
    QCOMPARE(form.edit("edtLocalEditStoreTimer")->text(), before.localEditStoreTimer);
    QCOMPARE(form.edit("edtGitPath")->text(), before.gitPath);

    QCOMPARE(stored(kSettingTheme), after.theme);
    QCOMPARE(stored(kSettingCustomTitle), after.customTitle);
    QCOMPARE(stored(kSettingLanguage), after.language);
    QCOMPARE(stored(kSettingCryptStatusChoice), after.cryptStatus);
    QCOMPARE(stored(kSettingLocalEditStoreTimer), after.localEditStoreTimer);
    QCOMPARE(stored(kSettingGitPath), after.gitPath);
}

void ExtensionConfigDialogTest::choosingChineseAndBackNoticesEachTime() {
    StoredSettings().apply();
    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    Form form(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Through the keyboard, as a user picks an item; the notice blocks the
    // key press until the answerer has closed it.
    form.language()->setFocus();
    // Down moves from English (0) to Chinese (1).
    QTest::keyClick(form.language(), Qt::Key_Down);
    QCOMPARE(form.language()->currentText(), QStringLiteral("Chinese"));
    QCOMPARE(stored(kSettingLanguage), QStringLiteral("1"));
    QCOMPARE(answerer.boxes.size(), 1);
    QVERIFY(isRestartNotice(answerer.boxes[0]));
    // This time the dialog was shown when the notice came.
    QVERIFY(answerer.boxes[0].parentVisible);

    // Back to English: stored "0" and a second notice.
    QTest::keyClick(form.language(), Qt::Key_Up);
    QCOMPARE(form.language()->currentText(), QStringLiteral("English"));
    QCOMPARE(stored(kSettingLanguage), QStringLiteral("0"));
    QCOMPARE(answerer.boxes.size(), 2);
    QVERIFY(isRestartNotice(answerer.boxes[1]));
    // Only the language changed.
    QCOMPARE(stored(kSettingTheme), QStringLiteral("0"));
    QCOMPARE(stored(kSettingCustomTitle), QStringLiteral("0"));
}

void ExtensionConfigDialogTest::choosingSystemAlsoTurnsTheFrameOff() {
    StoredSettings settings;
    settings.theme = "1";
    settings.customTitle = "1";
    settings.apply();
    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    Form form(dialog);
    dialog.show();
    QCOMPARE(form.theme()->currentText(), QStringLiteral("Dark"));
    QCOMPARE(form.customTitle()->currentText(), QStringLiteral("Yes"));

    // System from Dark stores theme 0 and frame 0 with one notice, yet the frame list still shows
    // Yes.
    form.theme()->setCurrentIndex(0);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(stored(kSettingTheme), QStringLiteral("0"));
    QCOMPARE(stored(kSettingCustomTitle), QStringLiteral("0"));
    QCOMPARE(form.customTitle()->currentText(), QStringLiteral("Yes"));

    // The store already says "No": nothing to store, nothing to tell.
    form.customTitle()->setCurrentIndex(0);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(stored(kSettingCustomTitle), QStringLiteral("0"));

    // Yes differs from the stored "0": stored "1" with a second notice.
    form.customTitle()->setCurrentIndex(1);
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(stored(kSettingCustomTitle), QStringLiteral("1"));
    QCOMPARE(stored(kSettingTheme), QStringLiteral("0"));
}

void ExtensionConfigDialogTest::choosingAnItem_data() {
    QTest::addColumn<StoredSettings>("before");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<StoredSettings>("after");
    QTest::addColumn<int>("notices");

    StoredSettings abc;
    abc.theme = "abc";
    StoredSettings abcThenDark = abc;
    abcThenDark.theme = "1";
    // "abc" reads as 0, so choosing Dark (1) is a change: stored "1", one notice.
    QTest::newRow("theme abc, Dark") << abc << "comboBoxTheme" << 1 << abcThenDark << 1;

    StoredSettings light;
    light.theme = " 2x";
    light.customTitle = "1";
    StoredSettings flatDark = light;
    flatDark.theme = "3";
    // Flat Dark (3) leaves the stored frame "1" alone.
    QTest::newRow("theme ' 2x', Flat Dark keeps the frame") << light << "comboBoxTheme" << 3 << flatDark << 1;

    StoredSettings systemFromLight = light;
    systemFromLight.theme = "0";
    systemFromLight.customTitle = "0";
    // System turns the frame off as well, with still one notice in all.
    QTest::newRow("theme ' 2x', System") << light << "comboBoxTheme" << 0 << systemFromLight << 1;

    StoredSettings noLanguage;
    noLanguage.language = "7";
    StoredSettings english;  // the load stored -1, choosing English stores 0
    // Two notices: one at load (7 shown as -1), one for the choice.
    QTest::newRow("language 7, English") << noLanguage << "comboBoxLanguage" << 0 << english << 2;

    StoredSettings frameYes;
    frameYes.customTitle = "1";
    // Choosing index 1 stores "1" with one notice.
    QTest::newRow("frame No") << StoredSettings() << "comboxCustomTitle" << 1 << frameYes << 1;

    StoredSettings localStatus;
    localStatus.cryptStatus = "1";
    // The crypt-status list never notices.
    QTest::newRow("crypt status, no notice") << StoredSettings() << "comboCryptStatusChoice" << 1 << localStatus << 0;
}

void ExtensionConfigDialogTest::choosingAnItem() {
    QFETCH(StoredSettings, before);
    QFETCH(QString, list);
    QFETCH(int, chosen);
    QFETCH(StoredSettings, after);
    QFETCH(int, notices);
    before.apply();

    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    dialog.show();
    // setCurrentIndex from code emits currentIndexChanged as a user's choice would.
    dialog.findChild<QComboBox*>(list)->setCurrentIndex(chosen);

    QCOMPARE(answerer.boxes.size(), notices);
    for (const ShownMessageBox& box : answerer.boxes) QVERIFY(isRestartNotice(box));
    QCOMPARE(stored(kSettingTheme), after.theme);
    QCOMPARE(stored(kSettingCustomTitle), after.customTitle);
    QCOMPARE(stored(kSettingLanguage), after.language);
    QCOMPARE(stored(kSettingCryptStatusChoice), after.cryptStatus);
}

void ExtensionConfigDialogTest::endingKeepsStoredChanges_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    // exec() returns 1 (accepted) for Ok and 0 for every other way out.
    QTest::newRow("Ok") << "ok" << 1;
    QTest::newRow("Cancel") << "cancel" << 0;
    QTest::newRow("Escape") << "escape" << 0;
    QTest::newRow("window closed") << "close" << 0;
}

void ExtensionConfigDialogTest::endingKeepsStoredChanges() {
    QFETCH(QString, how);
    QFETCH(int, result);
    StoredSettings().apply();

    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    Form form(dialog);
    // Queued so that it runs inside exec()'s loop: two changes, two notices, then the chosen way
    // out.
    QTimer::singleShot(0, &dialog, [&] {
        form.theme()->setCurrentIndex(1);
        form.language()->setCurrentIndex(1);
        if (how == "ok") {
            form.button(QDialogButtonBox::Ok)->click();
        } else if (how == "cancel") {
            form.button(QDialogButtonBox::Cancel)->click();
        } else if (how == "escape") {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            // close() ends the dialog as the title bar's close button would.
            dialog.close();
        }
    });
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(answerer.boxes.size(), 2);
    // Both values stay stored whichever way the dialog ended: storing happens at the change, not
    // on Ok.
    QCOMPARE(stored(kSettingTheme), QStringLiteral("1"));
    QCOMPARE(stored(kSettingLanguage), QStringLiteral("1"));
}

void ExtensionConfigDialogTest::hiddenEditsStoreTheirTextAsTyped() {
    StoredSettings().apply();
    ExtensionConfigDialog dialog;
    Form form(dialog);
    // The rows are hidden, so no user can finish an edit; the slots still
    // store whatever text the edit holds, unchecked.
    const QString path = QString::fromUtf8(" C:/Programme/Gït/bin/git.exe ");
    form.edit("edtGitPath")->setText(path);
    // setText alone stores nothing; only editingFinished does.
    QCOMPARE(stored(kSettingGitPath), QStringLiteral("git"));
    // invokeMethod emits the signal by name, as finishing an edit would.
    QVERIFY(QMetaObject::invokeMethod(form.edit("edtGitPath"), "editingFinished"));
    // Stored byte for byte, the leading and trailing blanks kept.
    QCOMPARE(Settings::instance().getValue(kSettingGitPath, ""), path.toUtf8().toStdString());

    form.edit("edtLocalEditStoreTimer")->setText("not a number");
    QVERIFY(QMetaObject::invokeMethod(form.edit("edtLocalEditStoreTimer"), "editingFinished"));
    QCOMPARE(stored(kSettingLocalEditStoreTimer), QStringLiteral("not a number"));
}

void ExtensionConfigDialogTest::checkStartsTheUpdaterBesideTheProgram() {
    StoredSettings().apply();
    voskmere::test::TempFolder scratch;
    const QString report = QString::fromStdString(scratch.file("report"));
    // The fake goes where Check looks for the updater: beside the test program.
    const FakeUpdaterBesideProgram updater(report);
    QVERIFY2(updater.written, "cannot put a fake VoskmereUpdater beside the test program");

    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    Form form(dialog);
    dialog.show();
    {
        // Our input is a pipe only during the click, so a report of /dev/null shows that the
        // updater did not keep this process's input.
        const StdinFromPipe input;
        QVERIFY(input.active);
        QTest::mouseClick(form.check(), Qt::LeftButton);
    }
    // The updater's working directory is this process's current one.
    verifyUpdaterReport(report, QDir::currentPath());
    QVERIFY(dialog.isVisible());
    QVERIFY(answerer.boxes.isEmpty());
}

void ExtensionConfigDialogTest::checkWithoutUpdaterShowsNothing() {
    StoredSettings().apply();
    // Holds only if the previous case removed its fake; Check then has nothing to start.
    QVERIFY(!QFile::exists(updaterProgramPath(QCoreApplication::applicationDirPath())));
    ModalAnswerer answerer;
    ExtensionConfigDialog dialog;
    Form form(dialog);
    dialog.show();
    QTest::mouseClick(form.check(), Qt::LeftButton);
    // Lets anything the click queued come up before the checks.
    QCoreApplication::processEvents();
    QVERIFY(dialog.isVisible());
    // No window of any kind was opened in answer to the click.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(answerer.boxes.isEmpty());
}

void ExtensionConfigDialogTest::updaterInAFolderWithABlankStarts() {
    voskmere::test::TempFolder scratch;
    const QString folder = QString::fromStdString(scratch.file("program folder"));
    const QString workingDir = QString::fromStdString(scratch.file("work"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(workingDir));
    const QString report = QString::fromStdString(scratch.file("report"));
    // The program's path is the folder with "/VoskmereUpdater" appended, blank included.
    QCOMPARE(writeFakeUpdater(folder, report), folder + "/VoskmereUpdater");

    const QString previous = QDir::currentPath();
    // The report must show this folder as the updater's working directory; the previous one is
    // restored at 1279.
    QVERIFY(QDir::setCurrent(workingDir));
    bool started = false;
    {
        const StdinFromPipe input;
        QVERIFY(input.active);
        started = startUpdater(folder);
    }
    QDir::setCurrent(previous);
    QVERIFY(started);
    verifyUpdaterReport(report, workingDir);

    // A folder without an updater starts nothing and gives false.
    QVERIFY(!startUpdater(QString::fromStdString(scratch.file("nowhere"))));
}

void ExtensionConfigDialogTest::everyTextHasAnEnglishRow() {
    StoredSettings().apply();
    RecordingTranslator recorder;
    QCoreApplication::installTranslator(&recorder);
    {
        ModalAnswerer answerer;
        ExtensionConfigDialog dialog;
        dialog.show();  // the button box takes its texts when first shown
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Choosing Chinese brings up the notice, so its title and text are looked up too.
        dialog.findChild<QComboBox*>("comboBoxLanguage")->setCurrentIndex(1);
        QCOMPARE(answerer.boxes.size(), 1);
    }
    QCoreApplication::removeTranslator(&recorder);

    QTranslator english;
    QVERIFY(english.load(":/voskmere_en_US.qm"));
    int ours = 0;
    for (const auto& [context, source] : recorder.lookups) {
        // Only the dialog's own context and the button box's context count; other lookups are
        // skipped.
        if (context != "ExtensionConfigDialog" && context != "QDialogButtonBox2") continue;
        ++ours;
        QVERIFY2(!english.translate(context.toUtf8(), source.toUtf8()).isEmpty(),
                 qPrintable(context + " / " + source));
    }
    // The form's 21 texts, the notice's two and the button box's two.
    QCOMPARE(ours, 25);
}

// The keyboard's way through the dialog: Tab goes from one visible control to
// the next in the order the form builds them, skipping the hidden rows, and
// comes back round; Shift+Tab goes the other way.
void ExtensionConfigDialogTest::tabVisitsTheVisibleControlsInFormOrder() {
    ExtensionConfigDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* theme = dialog.findChild<QComboBox*>(QStringLiteral("comboBoxTheme"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    // Tab's expected path: theme, Ok, Cancel, frame, language, Check, then round to theme again.
    const QList<QWidget*> expected{theme,
                                   buttons->button(QDialogButtonBox::Ok),
                                   buttons->button(QDialogButtonBox::Cancel),
                                   dialog.findChild<QWidget*>(QStringLiteral("comboxCustomTitle")),
                                   dialog.findChild<QWidget*>(QStringLiteral("comboBoxLanguage")),
                                   dialog.findChild<QWidget*>(QStringLiteral("pushButton")),
                                   theme};
    // Object name and class together identify a widget in failure output; nullptr gives an empty
    // string.
    const auto name = [](QWidget* widget) {
        return widget ? widget->objectName() + QLatin1Char('/') + widget->metaObject()->className() : QString();
    };
    theme->setFocus();
    // Starts at step 1, as the focus is already on the theme list at step 0.
    for (int step = 1; step < expected.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(name(QApplication::focusWidget()), name(expected[step]));
    }
    // Shift+Tab walks the same list backwards, from the second-last entry down to the theme list.
    for (int step = expected.size() - 2; step >= 0; --step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(name(QApplication::focusWidget()), name(expected[step]));
    }
}

VOSKMERE_QTEST_MAIN(ExtensionConfigDialogTest)

#include "ExtensionConfigDialogTest.moc"
