/*
 * Exercises the file-type filter dialog through its widgets, found by object name. It covers the
 * form's layout and texts, every way to end the dialog, the kind and list reported after Ok,
 * keyboard entry, and the texts under each installed translation. Endings and interaction go
 * through execAnswering, which runs exec() and gives the chosen answer, optionally after a
 * callback that acts on the open dialog. Only after exec() returns is filterResult() read, giving
 * the chosen kind and the type list split from the field.
 */
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "DialogTestSupport.h"
#include "QtTestMain.h"
#include "remotefolderencryptfiletypefilterdialog.h"

using voskmere::test::Answer;
using voskmere::test::execAnswering;
using voskmere::test::ScopedTranslation;
using voskmere::test::typeIntoWindow;

namespace {

using Dialog = RemoteFolderEncryptFiletypeFilterDialog;

// These finders return null when no child has the name; formIsBuiltAsDesigned checks them all for
// null before using any.
QRadioButton* radio(Dialog& dialog, const QString& name) { return dialog.findChild<QRadioButton*>(name); }
QWidget* typesRow(Dialog& dialog) { return dialog.findChild<QWidget*>("fileTypesBottom"); }
QLineEdit* typesField(Dialog& dialog) { return dialog.findChild<QLineEdit*>("fileTypes"); }
QDialogButtonBox* box(Dialog& dialog) { return dialog.findChild<QDialogButtonBox*>("buttonBox"); }

// A radio button takes clicks on its indicator and text only, not on the
// empty rest of its layout cell.
void choose(Dialog& dialog, const QString& name) {
    QRadioButton* button = radio(dialog, name);
    // The point lies half the button's height in from its top-left corner, which falls on the
    // indicator at the left end.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->height() / 2, button->height() / 2));
}

}  // namespace

class RemoteFolderEncryptFiletypeFilterDialogTest : public QObject {
    Q_OBJECT

private slots:
    void formIsBuiltAsDesigned();
    void everyEndingEndsTheDialog_data();
    void everyEndingEndsTheDialog();
    void choiceGivesKindAndTypes_data();
    void choiceGivesKindAndTypes();
    void keyboardEntersTypesAndReturnAccepts();
    void textsFollowInstalledLanguage_data();
    void textsFollowInstalledLanguage();
};

void RemoteFolderEncryptFiletypeFilterDialogTest::formIsBuiltAsDesigned() {
    Dialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("RemoteFolderEncryptFiletypeFilterDialog"));
    QVERIFY(dialog.inherits("QDialogEx"));
    QCOMPARE(dialog.size(), QSize(577, 187));
    QCOMPARE(dialog.minimumSize(), QSize(570, 187));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Filter"));

    // The dialog's top layout must be a vertical one; a different layout type makes the cast null,
    // and the next check fails.
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    auto* group = dialog.findChild<QGroupBox*>("groupBox");
    auto* label = dialog.findChild<QLabel*>("label");
    QVERIFY(layout && group && label && typesRow(dialog) && typesField(dialog) && box(dialog));
    QCOMPARE(layout->objectName(), QStringLiteral("verticalLayout"));
    // Row order in the vertical layout: the group, then the types row, then the buttons.
    QCOMPARE(layout->itemAt(0)->widget(), group);
    QCOMPARE(layout->itemAt(1)->widget(), typesRow(dialog));
    QCOMPARE(layout->itemAt(2)->widget(), box(dialog));

    QCOMPARE(group->minimumSize(), QSize(0, 70));
    QCOMPARE(group->title(), QStringLiteral("Types"));
    auto* kinds = qobject_cast<QHBoxLayout*>(group->layout());
    QVERIFY(kinds);
    QCOMPARE(kinds->objectName(), QStringLiteral("horizontalLayout_2"));
    const QStringList names{"all", "contains", "exclude"};
    const QStringList texts{"All", "Contain", "Exclude"};
    for (int i = 0; i < names.size(); ++i) {
        // The radios must sit in the group's layout in the same order as names, each with its
        // matching text and parented to the group.
        QCOMPARE(kinds->itemAt(i)->widget(), radio(dialog, names[i]));
        QCOMPARE(radio(dialog, names[i])->text(), texts[i]);
        QCOMPARE(radio(dialog, names[i])->parentWidget(), group);
    }

    auto* row = qobject_cast<QHBoxLayout*>(typesRow(dialog)->layout());
    QVERIFY(row);
    QCOMPARE(row->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(row->itemAt(0)->widget(), label);
    QCOMPARE(row->itemAt(1)->widget(), typesField(dialog));
    QCOMPARE(label->text(), QStringLiteral("FileTypes:"));
    QVERIFY(typesField(dialog)->text().isEmpty());

    // Checked by class name through the meta-object: the program's own button box subclass, not
    // the toolkit's.
    QVERIFY(box(dialog)->inherits("QDialogButtonBox2"));
    QCOMPARE(box(dialog)->orientation(), Qt::Horizontal);
    QCOMPARE(box(dialog)->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QVERIFY(box(dialog)->centerButtons());

    // Starts on all files, with the types row hidden.
    QVERIFY(radio(dialog, "all")->isChecked());
    // isHidden, not isVisible: the dialog is never shown here, so isVisible would be false for
    // every child and prove nothing.
    QVERIFY(typesRow(dialog)->isHidden());
}

void RemoteFolderEncryptFiletypeFilterDialogTest::everyEndingEndsTheDialog_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<int>("expectedCloseSignals");

    // Ok and Cancel run the form's connection and the slot: two endings each.
    QTest::newRow("Ok") << Answer::Ok << 1 << 2;
    QTest::newRow("Cancel") << Answer::Cancel << 0 << 2;
    // Escape and the close button end through one path only, so signalClose fires once.
    QTest::newRow("Escape") << Answer::Escape << 0 << 1;
    QTest::newRow("close button") << Answer::CloseButton << 0 << 1;
}

void RemoteFolderEncryptFiletypeFilterDialogTest::everyEndingEndsTheDialog() {
    QFETCH(Answer, answer);
    QFETCH(int, expectedResult);
    QFETCH(int, expectedCloseSignals);

    Dialog dialog;
    // The spy is attached before exec(), so every signalClose of the run is counted.
    QSignalSpy closes(&dialog, &QDialogEx::signalClose);
    QCOMPARE(execAnswering(dialog, answer), expectedResult);
    QCOMPARE(closes.count(), expectedCloseSignals);
}

void RemoteFolderEncryptFiletypeFilterDialogTest::choiceGivesKindAndTypes_data() {
    QTest::addColumn<QStringList>("clicks");     // radio buttons, in order; typing follows the first
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("callerList");  // what the caller passes in
    QTest::addColumn<int>("expectedKind");
    QTest::addColumn<QStringList>("expectedList");

    const QStringList none;
    // Ok without any click keeps the start choice, all.
    QTest::newRow("Ok at once") << none << "" << none << int(kFilterAll) << none;
    // With all, filterResult must leave the passed-in list untouched.
    QTest::newRow("all leaves the caller's list") << none << "" << QStringList{"kept"} << int(kFilterAll)
                                                  << QStringList{"kept"};
    // Any other kind replaces the caller's list with the field's text split at ';'.
    QTest::newRow("contains *.c;*.h") << QStringList{"contains"} << "*.c;*.h" << QStringList{"stale"}
                                      << int(kFilterContains) << QStringList{"*.c", "*.h"};
    // The split keeps empty pieces: "a;;b;" gives four entries, the second and fourth empty.
    QTest::newRow("exclude a;;b; keeps empty pieces")
        << QStringList{"exclude"} << "a;;b;" << none << int(kFilterExclude) << QStringList{"a", "", "b", ""};
    // Splitting an empty field gives one empty string, not an empty list.
    QTest::newRow("contains with an empty field")
        << QStringList{"contains"} << "" << none << int(kFilterContains) << QStringList{""};
    // Pieces are not trimmed: the blanks around each type stay.
    QTest::newRow("blanks kept") << QStringList{"contains"} << " *.c ; *.h " << none << int(kFilterContains)
                                 << QStringList{" *.c ", " *.h "};
    // The typed text stays in the field, but choosing all again reports no list.
    QTest::newRow("typed, then back to all")
        << QStringList{"contains", "all"} << "*.c" << none << int(kFilterAll) << none;
    QTest::newRow("contains, then exclude") << QStringList{"contains", "exclude"} << "*.c;*.h" << none
                                            << int(kFilterExclude) << QStringList{"*.c", "*.h"};
    // Typing happens only after the first click, so later clicks change just the kind, and the
    // field keeps "*.o".
    QTest::newRow("exclude, then all, then contains")
        << QStringList{"exclude", "all", "contains"} << "*.o" << none << int(kFilterContains) << QStringList{"*.o"};
}

void RemoteFolderEncryptFiletypeFilterDialogTest::choiceGivesKindAndTypes() {
    QFETCH(QStringList, clicks);
    QFETCH(QString, typed);
    QFETCH(QStringList, callerList);
    QFETCH(int, expectedKind);
    QFETCH(QStringList, expectedList);

    Dialog dialog;
    // Starts true, so rows without clicks, which never reach the typing step, pass the check.
    bool rowShownForTyping = true;
    const int result = execAnswering(dialog, Answer::Ok, [&] {
        for (int i = 0; i < clicks.size(); ++i) {
            choose(dialog, clicks[i]);
            if (i == 0) {
                // Read at the moment of typing: the row must appear on the first click, not merely
                // be visible at the end.
                rowShownForTyping = typesRow(dialog)->isVisible();
                QTest::keyClicks(typesField(dialog), typed);
            }
        }
    });
    QCOMPARE(result, 1);
    QVERIFY(rowShownForTyping);
    // The row is shown exactly while a list is asked for; a typed text stays
    // in the field even when it is not reported.
    QCOMPARE(typesRow(dialog)->isHidden(), expectedKind == kFilterAll);
    QCOMPARE(typesField(dialog)->text(), typed);

    // Expected to be overwritten by filterResult; if it is left at -1, the comparison with the
    // row's kind fails.
    int kind = -1;
    // Seeded with the caller's list, so the row can tell whether the list was kept or replaced.
    QStringList types = callerList;
    dialog.filterResult(kind, types);
    QCOMPARE(kind, expectedKind);
    QCOMPARE(types, expectedList);
    // What the caller sends: for a list, the field as the user typed it.
    if (expectedKind != kFilterAll) QCOMPARE(types.join(';'), typed);
}

void RemoteFolderEncryptFiletypeFilterDialogTest::keyboardEntersTypesAndReturnAccepts() {
    // Real window input: the dialog must be shown and active so that key events reach the focused
    // field.
    Dialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    choose(dialog, "exclude");
    QTest::mouseClick(typesField(dialog), Qt::LeftButton);
    // The click must have moved focus to the field; otherwise the typed keys would go elsewhere.
    QCOMPARE(QApplication::focusWidget(), typesField(dialog));

    // Keys go to the window and so reach whichever widget has focus, here the field checked above.
    typeIntoWindow(dialog, "*.log;*.tmp");
    // Return is expected to accept the dialog even while the line edit has focus.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    // QTRY_VERIFY keeps processing events, up to its timeout, until the dialog is hidden.
    QTRY_VERIFY(dialog.isHidden());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    int kind = -1;
    QStringList types;
    dialog.filterResult(kind, types);
    QCOMPARE(kind, int(kFilterExclude));
    QCOMPARE(types, (QStringList{"*.log", "*.tmp"}));
}

void RemoteFolderEncryptFiletypeFilterDialogTest::textsFollowInstalledLanguage_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("texts");  // title, group, all, contains, exclude, label, Ok, Cancel

    // The source literals are UTF-8; fromUtf8 decodes them as such.
    const auto zh = [](const char* text) { return QString::fromUtf8(text); };
    QTest::newRow("zh_CN") << "zh_CN"
                           << QStringList{zh("过滤器"), zh("类型"), zh("全部"), zh("包含"),
                                          zh("排除"), zh("文件类型:"), zh("确定"), zh("取消")};
    QTest::newRow("en_US") << "en_US"
                           << QStringList{"Filter", "Types", "All", "Contain", "Exclude", "FileTypes:", "OK", "Cancel"};
}

void RemoteFolderEncryptFiletypeFilterDialogTest::textsFollowInstalledLanguage() {
    QFETCH(QString, lang);
    QFETCH(QStringList, texts);

    // Installed only for this scope; the dialog is built after it so that its texts are translated
    // when it is constructed.
    ScopedTranslation translation(lang);
    QVERIFY(translation.isInstalled());
    Dialog dialog;
    dialog.show();
    const QStringList shown{dialog.windowTitle(),
                            dialog.findChild<QGroupBox*>("groupBox")->title(),
                            radio(dialog, "all")->text(),
                            radio(dialog, "contains")->text(),
                            radio(dialog, "exclude")->text(),
                            dialog.findChild<QLabel*>("label")->text(),
                            box(dialog)->button(QDialogButtonBox::Ok)->text(),
                            box(dialog)->button(QDialogButtonBox::Cancel)->text()};
    QCOMPARE(shown, texts);
}

VOSKMERE_QTEST_MAIN(RemoteFolderEncryptFiletypeFilterDialogTest)
#include "RemoteFolderEncryptFiletypeFilterDialogTest.moc"
