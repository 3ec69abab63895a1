// Guards the compiled-in asset set: the two theme icon folders, the style
// sheets that use them, the program's pictures and the translation files.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTextEdit>
#include <QTranslator>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtEndian>

#include <memory>

#include "QtTestMain.h"

namespace {

// Every file expected in each icon folder; the tests sort a copy before comparing it with a
// directory listing.
const QStringList kIconNames = {
    "branch_closed.svg", "branch_closed_hover.svg", "branch_end.svg", "branch_end_arrow.svg",
    "branch_more.svg", "branch_more_arrow.svg", "branch_open.svg", "branch_open_hover.svg",
    "calendar_next.svg", "calendar_previous.svg", "checkbox_checked.svg",
    "checkbox_checked_disabled.svg", "checkbox_indeterminate.svg",
    "checkbox_indeterminate_disabled.svg", "checkbox_unchecked.svg",
    "checkbox_unchecked_disabled.svg", "clear_text.svg", "close.svg", "close_hover.svg",
    "close_pressed.svg", "computer.svg", "desktop.svg", "dialog_cancel.svg", "dialog_close.svg",
    "dialog_discard.svg", "dialog_help.svg", "dialog_no.svg", "dialog_ok.svg", "dialog_open.svg",
    "dialog_reset.svg", "dialog_save.svg", "disc_drive.svg", "down_arrow.svg",
    "down_arrow_disabled.svg", "down_arrow_hover.svg", "file.svg", "file_dialog_contents.svg",
    "file_dialog_detailed.svg", "file_dialog_end.svg", "file_dialog_info.svg",
    "file_dialog_list.svg", "file_dialog_start.svg", "file_link.svg", "floppy_drive.svg",
    "folder.svg", "folder_link.svg", "folder_open.svg", "hard_drive.svg", "help.svg",
    "hmovetoolbar.svg", "home_directory.svg", "hseptoolbar.svg", "left_arrow.svg",
    "left_arrow_disabled.svg", "left_arrow_hover.svg", "maximize.svg", "menu.svg",
    "message_critical.svg", "message_information.svg", "message_question.svg",
    "message_warning.svg", "minimize.svg", "network_drive.svg", "radio_checked.svg",
    "radio_checked_disabled.svg", "radio_unchecked.svg", "radio_unchecked_disabled.svg",
    "restore.svg", "right_arrow.svg", "right_arrow_disabled.svg", "right_arrow_hover.svg",
    "shade.svg", "sizegrip.svg", "transparent.svg", "trash.svg", "undock.svg", "undock_hover.svg",
    "undock_hover_pressed.svg", "unshade.svg", "up_arrow.svg", "up_arrow_disabled.svg",
    "up_arrow_hover.svg", "vline.svg", "vmovetoolbar.svg", "vseptoolbar.svg", "window_close.svg",
};

// Every style sheet resource, used as rows for both the encoding test and the apply test.
const QStringList kStyleSheets = {":/stylesheet", ":/DarkStyle", ":/dark_stylesheet",
                                  ":/light_stylesheet"};

// The whole contents of a resource, or an empty array if it cannot be opened, which then fails the
// calling test's checks.
QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QString withoutComments(QString sheet) {
    static const QRegularExpression comment("/\\*.*?\\*/",
                                            QRegularExpression::DotMatchesEverythingOption);
    return sheet.remove(comment);
}

// Every resource URL of a sheet, as the path the toolkit would open.
QStringList urlsOf(const QString& sheet) {
    // Captures the text inside url(...) without one optional pair of double quotes, so
    // url("a/b.svg") and url(a/b.svg) both give a/b.svg.
    static const QRegularExpression url("url\\(\"?([^\")]*)\"?\\)");
    QStringList paths;
    // Comments are stripped first, so a URL that appears only in a comment is not counted.
    for (auto it = url.globalMatch(withoutComments(sheet)); it.hasNext();) {
        paths << it.next().captured(1);
    }
    return paths;
}

// Which picture each rule of the Dark and Light sheets gives which property:
// selector (as written, white space collapsed), property, icon file without
// ".svg". Pictures that merely exist somewhere in a sheet would let two
// swapped icons (Ok and Cancel, checked and unchecked) pass unseen.
struct IconUse {
    // The selector exactly as iconUsesOf produces it: the rule's selector text with white space
    // collapsed.
    const char* selector;
    const char* property;
    // The file name in the theme folder without its ".svg" ending.
    const char* icon;
};

// Sorted together with the sheet's uses before comparing, so the order here does not matter; an
// entry listed twice must also appear twice in the sheet.
const IconUse kIconUses[] = {
        {"QWidget", "dialog-ok-icon", "dialog_ok"},
        {"QWidget", "dialog-apply-icon", "dialog_ok"},
        {"QWidget", "dialog-yes-icon", "dialog_ok"},
        {"QWidget", "dialog-cancel-icon", "dialog_cancel"},
        {"QWidget", "dialog-close-icon", "dialog_close"},
        {"QWidget", "dialog-discard-icon", "dialog_discard"},
        {"QWidget", "dialog-help-icon", "dialog_help"},
        {"QWidget", "dialog-no-icon", "dialog_no"},
        {"QWidget", "dialog-open-icon", "dialog_open"},
        {"QWidget", "dialog-reset-icon", "dialog_reset"},
        {"QWidget", "dialog-save-icon", "dialog_save"},
        {"QWidget", "messagebox-critical-icon", "message_critical"},
        {"QWidget", "messagebox-information-icon", "message_information"},
        {"QWidget", "messagebox-question-icon", "message_question"},
        {"QWidget", "messagebox-warning-icon", "message_warning"},
        {"QWidget", "titlebar-close-icon", "window_close"},
        {"QWidget", "titlebar-contexthelp-icon", "help"},
        {"QWidget", "titlebar-maximize-icon", "maximize"},
        {"QWidget", "titlebar-minimize-icon", "minimize"},
        {"QWidget", "titlebar-normal-icon", "restore"},
        {"QWidget", "titlebar-menu-icon", "menu"},
        {"QWidget", "titlebar-shade-icon", "shade"},
        {"QWidget", "titlebar-unshade-icon", "unshade"},
        {"QWidget", "dockwidget-close-icon", "close"},
        {"QWidget", "computer-icon", "computer"},
        {"QWidget", "desktop-icon", "desktop"},
        {"QWidget", "cd-icon", "disc_drive"},
        {"QWidget", "dvd-icon", "disc_drive"},
        {"QWidget", "floppy-icon", "floppy_drive"},
        {"QWidget", "harddisk-icon", "hard_drive"},
        {"QWidget", "network-icon", "network_drive"},
        {"QWidget", "home-icon", "home_directory"},
        {"QWidget", "trash-icon", "trash"},
        {"QWidget", "directory-icon", "folder"},
        {"QWidget", "directory-closed-icon", "folder"},
        {"QWidget", "directory-open-icon", "folder_open"},
        {"QWidget", "directory-link-icon", "folder_link"},
        {"QWidget", "file-icon", "file"},
        {"QWidget", "file-link-icon", "file_link"},
        {"QWidget", "filedialog-contentsview-icon", "file_dialog_contents"},
        {"QWidget", "filedialog-detailedview-icon", "file_dialog_detailed"},
        {"QWidget", "filedialog-infoview-icon", "file_dialog_info"},
        {"QWidget", "filedialog-listview-icon", "file_dialog_list"},
        {"QWidget", "filedialog-start-icon", "file_dialog_start"},
        {"QWidget", "filedialog-end-icon", "file_dialog_end"},
        {"QWidget", "leftarrow-icon", "left_arrow"},
        {"QWidget", "rightarrow-icon", "right_arrow"},
        {"QWidget", "uparrow-icon", "up_arrow"},
        {"QWidget", "downarrow-icon", "down_arrow"},
        {"QWidget", "backward-icon", "left_arrow"},
        {"QWidget", "forward-icon", "right_arrow"},
        {"QSizeGrip", "image", "sizegrip"},
        {"QPushButton::menu-indicator", "image", "down_arrow"},
        {"QPushButton::menu-indicator:disabled", "image", "down_arrow_disabled"},
        {"QPushButton::menu-indicator:open", "image", "down_arrow_hover"},
        {"QToolButton::menu-arrow", "image", "down_arrow"},
        {"QToolButton::menu-arrow:open", "image", "down_arrow_hover"},
        {"QToolButton::menu-arrow:disabled", "image", "down_arrow_disabled"},
        {"QToolButton::menu-indicator", "image", "down_arrow"},
        {"QToolButton::menu-indicator:disabled", "image", "down_arrow_disabled"},
        {"QCheckBox::indicator:unchecked", "image", "checkbox_unchecked"},
        {"QCheckBox::indicator:unchecked:disabled", "image", "checkbox_unchecked_disabled"},
        {"QCheckBox::indicator:checked", "image", "checkbox_checked"},
        {"QCheckBox::indicator:checked:disabled", "image", "checkbox_checked_disabled"},
        {"QCheckBox::indicator:indeterminate", "image", "checkbox_indeterminate"},
        {"QCheckBox::indicator:indeterminate:disabled", "image", "checkbox_indeterminate_disabled"},
        {"QRadioButton::indicator:unchecked", "image", "radio_unchecked"},
        {"QRadioButton::indicator:unchecked:disabled", "image", "radio_unchecked_disabled"},
        {"QRadioButton::indicator:checked", "image", "radio_checked"},
        {"QRadioButton::indicator:checked:disabled", "image", "radio_checked_disabled"},
        {"QGroupBox::indicator:unchecked", "image", "checkbox_unchecked"},
        {"QGroupBox::indicator:unchecked:disabled", "image", "checkbox_unchecked_disabled"},
        {"QGroupBox::indicator:checked", "image", "checkbox_checked"},
        {"QGroupBox::indicator:checked:disabled", "image", "checkbox_checked_disabled"},
        {"QLineEdit QToolButton", "qproperty-icon", "clear_text"},
        {"QAbstractSpinBox::up-arrow", "image", "up_arrow"},
        {"QAbstractSpinBox::up-arrow:hover", "image", "up_arrow_hover"},
        {"QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off", "image", "up_arrow_disabled"},
        {"QAbstractSpinBox::down-arrow", "image", "down_arrow"},
        {"QAbstractSpinBox::down-arrow:hover", "image", "down_arrow_hover"},
        {"QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off", "image", "down_arrow_disabled"},
        {"QDateTimeEdit::down-arrow", "image", "down_arrow"},
        {"QDateTimeEdit::down-arrow:hover, QDateTimeEdit::down-arrow:on", "image", "down_arrow_hover"},
        {"QDateTimeEdit::down-arrow:disabled", "image", "down_arrow_disabled"},
        {"QComboBox::down-arrow", "image", "down_arrow"},
        {"QComboBox::down-arrow:hover, QComboBox::down-arrow:on", "image", "down_arrow_hover"},
        {"QComboBox::down-arrow:disabled", "image", "down_arrow_disabled"},
        {"QScrollBar::left-arrow:horizontal", "image", "left_arrow"},
        {"QScrollBar::left-arrow:horizontal:hover", "image", "left_arrow_hover"},
        {"QScrollBar::left-arrow:horizontal:disabled", "image", "left_arrow_disabled"},
        {"QScrollBar::right-arrow:horizontal", "image", "right_arrow"},
        {"QScrollBar::right-arrow:horizontal:hover", "image", "right_arrow_hover"},
        {"QScrollBar::right-arrow:horizontal:disabled", "image", "right_arrow_disabled"},
        {"QScrollBar::up-arrow:vertical", "image", "up_arrow"},
        {"QScrollBar::up-arrow:vertical:hover", "image", "up_arrow_hover"},
        {"QScrollBar::up-arrow:vertical:disabled", "image", "up_arrow_disabled"},
        {"QScrollBar::down-arrow:vertical", "image", "down_arrow"},
        {"QScrollBar::down-arrow:vertical:hover", "image", "down_arrow_hover"},
        {"QScrollBar::down-arrow:vertical:disabled", "image", "down_arrow_disabled"},
        {"QAbstractItemView::indicator:unchecked", "image", "checkbox_unchecked"},
        {"QAbstractItemView::indicator:unchecked:disabled", "image", "checkbox_unchecked_disabled"},
        {"QAbstractItemView::indicator:checked", "image", "checkbox_checked"},
        {"QAbstractItemView::indicator:checked:disabled", "image", "checkbox_checked_disabled"},
        {"QAbstractItemView::indicator:indeterminate", "image", "checkbox_indeterminate"},
        {"QAbstractItemView::indicator:indeterminate:disabled", "image", "checkbox_indeterminate_disabled"},
        {"QTreeView::branch:has-siblings:!adjoins-item", "border-image", "vline"},
        {"QTreeView::branch:!has-siblings:!adjoins-item", "border-image", "transparent"},
        {"QTreeView::branch:has-siblings:adjoins-item", "border-image", "branch_more"},
        {"QTreeView::branch:!has-children:!has-siblings:adjoins-item", "border-image", "branch_end"},
        {"QTreeView::branch:has-children:has-siblings:adjoins-item", "border-image", "branch_more_arrow"},
        {"QTreeView::branch:has-children:!has-siblings:adjoins-item", "border-image", "branch_end_arrow"},
        {"QTreeView::branch:has-children:closed", "image", "branch_closed"},
        {"QTreeView::branch:has-children:closed:hover", "image", "branch_closed_hover"},
        {"QTreeView::branch:has-children:open", "image", "branch_open"},
        {"QTreeView::branch:has-children:open:hover", "image", "branch_open_hover"},
        {"QTreeView::branch:has-children:closed:selected", "image", "branch_closed"},
        {"QTreeView::branch:has-children:open:selected", "image", "branch_open"},
        {"QHeaderView::up-arrow", "image", "up_arrow"},
        {"QHeaderView::down-arrow", "image", "down_arrow"},
        {"QHeaderView::up-arrow:disabled", "image", "up_arrow_disabled"},
        {"QHeaderView::down-arrow:disabled", "image", "down_arrow_disabled"},
        {"QTabBar::close-button", "image", "close"},
        {"QTabBar::close-button:hover", "image", "close_hover"},
        {"QTabBar::close-button:pressed", "image", "close_pressed"},
        {"QTabBar QToolButton::left-arrow", "image", "left_arrow"},
        {"QTabBar QToolButton::left-arrow:disabled", "image", "left_arrow_disabled"},
        {"QTabBar QToolButton::right-arrow", "image", "right_arrow"},
        {"QTabBar QToolButton::right-arrow:disabled", "image", "right_arrow_disabled"},
        {"QMenu::indicator:non-exclusive:unchecked", "image", "checkbox_unchecked"},
        {"QMenu::indicator:non-exclusive:checked", "image", "checkbox_checked"},
        {"QMenu::indicator:exclusive:unchecked", "image", "radio_unchecked"},
        {"QMenu::indicator:exclusive:checked", "image", "radio_checked"},
        {"QMenu::indicator:non-exclusive:unchecked:disabled", "image", "checkbox_unchecked_disabled"},
        {"QMenu::indicator:non-exclusive:checked:disabled", "image", "checkbox_checked_disabled"},
        {"QMenu::indicator:exclusive:unchecked:disabled", "image", "radio_unchecked_disabled"},
        {"QMenu::indicator:exclusive:checked:disabled", "image", "radio_checked_disabled"},
        {"QMenu::right-arrow", "image", "right_arrow"},
        {"QMenu::right-arrow:selected", "image", "right_arrow_hover"},
        {"QMenu::right-arrow:disabled", "image", "right_arrow_disabled"},
        {"QToolBar::handle:horizontal", "image", "hmovetoolbar"},
        {"QToolBar::handle:vertical", "image", "vmovetoolbar"},
        {"QToolBar::separator:horizontal", "image", "hseptoolbar"},
        {"QToolBar::separator:vertical", "image", "vseptoolbar"},
        {"QDockWidget", "titlebar-close-icon", "close"},
        {"QDockWidget", "titlebar-normal-icon", "undock"},
        {"QDockWidget::close-button:hover", "image", "close_hover"},
        {"QDockWidget::close-button:pressed", "image", "close_pressed"},
        {"QDockWidget::float-button:hover", "image", "undock_hover"},
        {"QCalendarWidget QToolButton#qt_calendar_prevmonth", "qproperty-icon", "calendar_previous"},
        {"QCalendarWidget QToolButton#qt_calendar_nextmonth", "qproperty-icon", "calendar_next"},
        {"QCalendarWidget QToolButton#qt_calendar_monthbutton::menu-indicator", "image", "down_arrow"},
};

// Every (selector, property, file) of a sheet whose value is a URL, the file
// named relative to `folder`; a URL outside `folder` is kept whole.
QStringList iconUsesOf(const QString& sheet, const QString& folder) {
    // Anchored at the start of a declaration: a property of lowercase letters and hyphens, then a
    // url value. Declarations whose value is not a URL do not match and are skipped.
    static const QRegularExpression declaration("^\\s*([a-z-]+)\\s*:\\s*url\\(\"?([^\")]*)\"?\\)");
    QStringList uses;
    // Splitting at '}' gives one piece per rule, "selector { declarations"; a piece without '{',
    // such as the text after the last rule, is skipped.
    for (const QString& rule : withoutComments(sheet).split('}')) {
        const int open = rule.indexOf('{');
        if (open < 0) continue;
        // simplified() turns line breaks and runs of blanks into single spaces, so a selector list
        // over several lines reads as "A, B".
        const QString selector = rule.left(open).simplified();
        // Each piece between semicolons is one declaration.
        for (const QString& part : rule.mid(open + 1).split(';')) {
            const QRegularExpressionMatch match = declaration.match(part);
            if (!match.hasMatch()) continue;
            QString file = match.captured(2);
            // For folder ":/dark/", ":/dark/down_arrow.svg" becomes "down_arrow"; any other URL is
            // kept whole, so a file from the wrong folder shows up in the comparison.
            if (file.startsWith(folder) && file.endsWith(".svg")) file = file.mid(folder.size()).chopped(4);
            // Same "selector | property | file" form the test builds from kIconUses.
            uses << selector + " | " + match.captured(1) + " | " + file;
        }
    }
    return uses;
}

QStringList hexColoursOf(const QString& text) {
    // Exactly six hex digits followed by a word boundary: "#31363b" matches, while a value with
    // seven or eight hex digits does not match at all.
    static const QRegularExpression colour("#[0-9a-fA-F]{6}\\b");
    QStringList colours;
    for (auto it = colour.globalMatch(text); it.hasNext();) {
        // Lower-cased, so colours compare without regard to case. Duplicates are then dropped,
        // keeping first-seen order.
        colours << it.next().captured(0).toLower();
    }
    colours.removeDuplicates();
    return colours;
}

// Counts pixels with any alpha above zero, so even faint antialiased edges count as visible.
int visiblePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return count;
}

// Renders the whole drawing, scaled to size, onto an image filled with transparency first, so only
// what the drawing paints becomes visible.
QImage renderSvg(const QString& path, QSize size) {
    QSvgRenderer renderer(path);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Collects what the style sheet engine reports while a sheet is in use.
QStringList* gStyleMessages = nullptr;

void collectStyleMessages(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (gStyleMessages != nullptr) {
        *gStyleMessages << text;
    }
}

// A dialog holding every kind of widget the program shows, plus a tree and tabs
// so that branch and tab rules are resolved too.
std::unique_ptr<QWidget> buildWidgetGallery() {
    // The dialog owns every widget through its layouts, so destroying the returned pointer deletes
    // them all.
    auto dialog = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog.get());
    auto* combo = new QComboBox;
    combo->addItems({"System", "Dark"});
    layout->addWidget(combo);
    auto* edit = new QLineEdit("text");
    // The clear button gives the line edit a child tool button, which the "QLineEdit QToolButton"
    // rule styles.
    edit->setClearButtonEnabled(true);
    layout->addWidget(edit);
    auto* group = new QGroupBox("Filter");
    // A checkable group shows an indicator, so the group indicator rules are resolved.
    group->setCheckable(true);
    auto* groupLayout = new QVBoxLayout(group);
    auto* radio = new QRadioButton("All");
    radio->setChecked(true);
    groupLayout->addWidget(radio);
    auto* check = new QCheckBox("Partial");
    // A tristate box in the partial state uses the indeterminate indicator rules.
    check->setTristate(true);
    check->setCheckState(Qt::PartiallyChecked);
    groupLayout->addWidget(check);
    layout->addWidget(group);
    auto* progress = new QProgressBar;
    progress->setValue(50);
    layout->addWidget(progress);
    auto* tree = new QTreeWidget;
    auto* root = new QTreeWidgetItem(tree, QStringList{"root"});
    new QTreeWidgetItem(root, QStringList{"child"});
    new QTreeWidgetItem(root, QStringList{"last"});
    // A root with two children, expanded, draws open, sibling and end branches.
    tree->expandAll();
    layout->addWidget(tree);
    auto* tabs = new QTabWidget;
    // Closable tabs draw close buttons, so the tab close-button rules are resolved.
    tabs->setTabsClosable(true);
    tabs->addTab(new QTextEdit("log"), "Log");
    layout->addWidget(tabs);
    auto* disabled = new QPushButton("Disabled");
    // A disabled button brings in the :disabled rules.
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    return dialog;
}

// The ICO directory of a file: (image count, width, height, bits per pixel) of
// the first entry.
struct IcoHeader {
    int count = 0;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};

// Reads the 6-byte ICO header and the first 16-byte directory entry as little-endian values. Input
// shorter than 22 bytes, or not starting with a reserved zero word and type 1, gives all zeros,
// which fails every check in the test.
IcoHeader readIcoHeader(const QByteArray& bytes) {
    IcoHeader header;
    if (bytes.size() < 22 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0) {
        return header;
    }
    const auto byteAt = [&bytes](int i) { return static_cast<unsigned char>(bytes[i]); };
    header.count = byteAt(4) | (byteAt(5) << 8);
    // An ICO entry stores width and height in one byte each, with 0 standing for 256.
    header.width = byteAt(6) == 0 ? 256 : byteAt(6);
    header.height = byteAt(7) == 0 ? 256 : byteAt(7);
    // Bytes 12 and 13 of the file are the bit count of the first entry, six bytes into it.
    header.bitsPerPixel = byteAt(12) | (byteAt(13) << 8);
    return header;
}

// The block tags of a compiled translation file, after its 16-byte magic.
QList<int> qmBlockTags(const QByteArray& bytes) {
    // Walks blocks of one tag byte and a big-endian 32-bit length, followed by that many bytes; it
    // stops once fewer than five bytes remain.
    QList<int> tags;
    int pos = 16;
    while (pos + 5 <= bytes.size()) {
        tags << static_cast<unsigned char>(bytes[pos]);
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + pos + 1);
        pos += 5 + static_cast<int>(length);
    }
    return tags;
}

constexpr int kNumerusRulesTag = 0x88;

}  // namespace

class ResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void iconFoldersHoldTheSameNames();
    void iconsLoadAndMatchAcrossFolders_data();
    void iconsLoadAndMatchAcrossFolders();
    void iconsAreColouredForTheirFolder_data();
    void iconsAreColouredForTheirFolder();
    void styleSheetTextsAreUtf8WithCrLf_data();
    void styleSheetTextsAreUtf8WithCrLf();
    void themeSheetsUseEveryIconButOne_data();
    void themeSheetsUseEveryIconButOne();
    void themeSheetsGiveEachPropertyItsIcon_data();
    void themeSheetsGiveEachPropertyItsIcon();
    void darkAndLightAreOneDesign();
    void themeSheetsCarryTheirBaseColours_data();
    void themeSheetsCarryTheirBaseColours();
    void flatDarkIsFlatAndInItsColours();
    void styleSheetsApplyWithoutComplaint_data();
    void styleSheetsApplyWithoutComplaint();
    void programIconIsOne64By70ImageOf32Bits();
    void picturesHaveTheirSizes_data();
    void picturesHaveTheirSizes();
    void translationsHoldTheTable_data();
    void translationsHoldTheTable();
    void onlyTheEnglishFileCarriesPluralRules();
};

void ResourcesTest::iconFoldersHoldTheSameNames() {
    // entryList with Name sorting gives just the file names, sorted, to match the sorted copy of
    // kIconNames.
    const QStringList dark = QDir(":/dark").entryList(QDir::Files, QDir::Name);
    const QStringList light = QDir(":/light").entryList(QDir::Files, QDir::Name);
    QStringList expected = kIconNames;
    expected.sort();
    QCOMPARE(dark, expected);
    QCOMPARE(light, expected);
    // The flat dark theme has no icon folder; its sheet uses no URLs, as
    // flatDarkIsFlatAndInItsColours checks.
    QVERIFY(!QDir(":/flat_dark").exists());
}

void ResourcesTest::iconsLoadAndMatchAcrossFolders_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : kIconNames) {
        // One row per icon, named after its file, so a failure names the icon.
        QTest::newRow(qPrintable(name)) << name;
    }
}

void ResourcesTest::iconsLoadAndMatchAcrossFolders() {
    QFETCH(QString, name);
    const QString dark = ":/dark/" + name;
    const QString light = ":/light/" + name;
    QVERIFY(QSvgRenderer(dark).isValid());
    QVERIFY(QSvgRenderer(light).isValid());
    // Both folders must give each icon the same default size, and a non-empty one.
    QCOMPARE(QSvgRenderer(dark).defaultSize(), QSvgRenderer(light).defaultSize());
    QVERIFY(!QSvgRenderer(dark).defaultSize().isEmpty());

    // A drawing shows something; only the empty picture is meant to be empty.
    const bool empty = name == "transparent.svg";
    // Drawn at 32 by 32 whatever the default size, so both folders are counted on the same grid.
    const int darkPixels = visiblePixels(renderSvg(dark, QSize(32, 32)));
    const int lightPixels = visiblePixels(renderSvg(light, QSize(32, 32)));
    QCOMPARE(darkPixels == 0, empty);
    QCOMPARE(lightPixels == 0, empty);
    // Equal counts of visible pixels: the two folders must hold the same shapes and differ only in
    // colour.
    QCOMPARE(darkPixels, lightPixels);
}

void ResourcesTest::iconsAreColouredForTheirFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("foreground");
    QTest::addColumn<QString>("otherForeground");
    QTest::addColumn<QString>("disabled");
    // Per folder: its own foreground, the other theme's foreground, which must never appear, and
    // its disabled colour.
    QTest::newRow("dark") << "dark" << "#eff0f1" << "#31363b" << "#454545";
    QTest::newRow("light") << "light" << "#31363b" << "#eff0f1" << "#b4b4b4";
}

void ResourcesTest::iconsAreColouredForTheirFolder() {
    QFETCH(QString, folder);
    QFETCH(QString, foreground);
    QFETCH(QString, otherForeground);
    QFETCH(QString, disabled);
    for (const QString& name : kIconNames) {
        const QString text = QString::fromUtf8(readResource(":/" + folder + "/" + name));
        // Any '@' in the text fails the check; the sheets are checked the same way.
        QVERIFY2(!text.contains('@'), qPrintable(name + " keeps a placeholder"));
        const QStringList colours = hexColoursOf(text);
        QVERIFY2(!colours.contains(otherForeground), qPrintable(name + " has the other theme's colour"));
        if (name.endsWith("_disabled.svg")) {
            // A disabled icon must use exactly one distinct colour, the folder's disabled grey.
            QCOMPARE(colours, QStringList{disabled});
        }
    }
    // At least one icon must draw in the folder's own foreground; checkbox_unchecked serves as
    // that sample.
    QVERIFY(hexColoursOf(QString::fromUtf8(readResource(":/" + folder + "/checkbox_unchecked.svg")))
                .contains(foreground));
}

void ResourcesTest::styleSheetTextsAreUtf8WithCrLf_data() {
    QTest::addColumn<QString>("path");
    for (const QString& path : kStyleSheets) {
        QTest::newRow(qPrintable(path)) << path;
    }
}

void ResourcesTest::styleSheetTextsAreUtf8WithCrLf() {
    QFETCH(QString, path);
    const QByteArray bytes = readResource(path);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(!bytes.contains('\0'));
    // A round trip through QString: invalid UTF-8 is replaced on decoding, so the re-encoded bytes
    // would differ.
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
    const int lineEnds = bytes.count('\n');
    QVERIFY(lineEnds > 0);
    // Three equal counts: every LF has a CR before it, and no CR stands alone.
    QCOMPARE(bytes.count("\r\n"), lineEnds);
    QCOMPARE(bytes.count('\r'), lineEnds);
    QVERIFY(!bytes.contains('@'));
}

void ResourcesTest::themeSheetsUseEveryIconButOne_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("dark") << ":/dark_stylesheet" << ":/dark/";
    QTest::newRow("light") << ":/light_stylesheet" << ":/light/";
}

void ResourcesTest::themeSheetsUseEveryIconButOne() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    const QStringList urls = urlsOf(QString::fromUtf8(readResource(path)));
    QStringList used;
    for (const QString& url : urls) {
        // Every URL must point into the sheet's own folder and to a resource that exists; the URL
        // is printed on failure.
        QVERIFY2(url.startsWith(folder), qPrintable(url));
        QVERIFY2(QFile::exists(url), qPrintable(url));
        used << url.mid(folder.size());
    }
    used.removeDuplicates();
    used.sort();
    QStringList expected = kIconNames;
    // undock_hover_pressed.svg is in both folders, but no rule in either sheet uses it.
    expected.removeOne("undock_hover_pressed.svg");
    expected.sort();
    QCOMPARE(used, expected);
}

// Uses the same two rows, sheet and folder, as the icon-coverage test.
void ResourcesTest::themeSheetsGiveEachPropertyItsIcon_data() { themeSheetsUseEveryIconButOne_data(); }

void ResourcesTest::themeSheetsGiveEachPropertyItsIcon() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QStringList expected;
    for (const IconUse& use : kIconUses) {
        expected << QString("%1 | %2 | %3").arg(use.selector, use.property, use.icon);
    }
    // Each use of the sheet as "selector | property | icon", sorted to compare with the sorted
    // table.
    QStringList actual = iconUsesOf(QString::fromUtf8(readResource(path)), folder);
    actual.sort();
    expected.sort();
    QCOMPARE(actual, expected);
}

void ResourcesTest::darkAndLightAreOneDesign() {
    static const QRegularExpression colour("#[0-9a-fA-F]{3,8}\\b|rgba?\\([^)]*\\)");
    QString dark = QString::fromUtf8(readResource(":/dark_stylesheet"));
    QString light = QString::fromUtf8(readResource(":/light_stylesheet"));
    // Folder paths become one placeholder, and every colour literal becomes COLOUR: three to eight
    // hex digits, rgb() or rgba(). What remains must be the same text in both sheets.
    dark.replace(":/dark/", ":/FOLDER/").replace(colour, "COLOUR");
    light.replace(":/light/", ":/FOLDER/").replace(colour, "COLOUR");
    QCOMPARE(dark, light);
    // Pins the shared design at 285 rules once comments are removed, so a rule added to or removed
    // from both sheets also needs this number changed.
    QCOMPARE(withoutComments(dark).count('{'), 285);
}

void ResourcesTest::themeSheetsCarryTheirBaseColours_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("disabled");
    QTest::newRow("dark") << ":/dark_stylesheet" << "#eff0f1" << "#31363b" << "#3daee9"
                          << "#76797c" << "#454545";
    QTest::newRow("light") << ":/light_stylesheet" << "#31363b" << "#eff0f1"
                           << "rgba(51, 164, 223, 0.5)" << "#bab9b8" << "#b4b4b4";
}

void ResourcesTest::themeSheetsCarryTheirBaseColours() {
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QString, background);
    QFETCH(QString, selection);
    QFETCH(QString, frame);
    QFETCH(QString, disabled);
    const QString sheet = withoutComments(QString::fromUtf8(readResource(path)));
    // The first rule sets the base colours of every widget.
    const QString base = sheet.section('}', 0, 0);
    QVERIFY(base.trimmed().startsWith("QWidget {"));
    QVERIFY(base.contains("background-color: " + background + ";"));
    QVERIFY(base.contains("color: " + text + ";"));
    QVERIFY(base.contains("selection-background-color: " + selection + ";"));
    // The frame colour only needs to appear somewhere in the sheet, in any rule.
    QVERIFY(sheet.contains("border: 1px solid " + frame + ";"));
    // The body of the first "QWidget:disabled {" rule, up to its '}'; if there is no such rule,
    // the result is empty and the check fails.
    const QString disabledRule = sheet.section("QWidget:disabled {", 1).section('}', 0, 0);
    QVERIFY(disabledRule.contains("color: " + disabled + ";"));
}

void ResourcesTest::flatDarkIsFlatAndInItsColours() {
    // Lower-cased, so the colour and selector checks ignore case; this is why the selectors below
    // are written in lowercase.
    const QString sheet = withoutComments(QString::fromUtf8(readResource(":/DarkStyle"))).toLower();
    QVERIFY(!sheet.contains("url("));
    for (const char* colour : {"#1e1d23", "#a9b7c6", "#37efba", "#04b97f", "#ffffff", "#808086",
                               "#8e44ad", "#007b50", "#148cd2"}) {
        QVERIFY2(sheet.contains(colour), colour);
    }
    // The exact text, including CRLF line ends and a four-space indent, so the first selector
    // group and its background must stay in this form.
    QVERIFY(sheet.contains("qmainwindow,\r\nqdialog,\r\nqcolordialog {\r\n    background-color: #1e1d23;"));
}

void ResourcesTest::styleSheetsApplyWithoutComplaint_data() {
    // The same four sheet rows as the encoding test.
    styleSheetTextsAreUtf8WithCrLf_data();
}

void ResourcesTest::styleSheetsApplyWithoutComplaint() {
    QFETCH(QString, path);
    QStringList messages;
    // Set before the handler is installed and cleared after it is removed, so the handler never
    // writes through a pointer to a list that is gone.
    gStyleMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(collectStyleMessages);
    qApp->setStyleSheet(QString::fromUtf8(readResource(path)));
    {
        const std::unique_ptr<QWidget> gallery = buildWidgetGallery();
        gallery->show();
        gallery->grab();  // paints every widget, so every image rule is resolved
    }
    // The application sheet is removed so the next row and the next test start without one.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    gStyleMessages = nullptr;

    // The engine reports a sheet it cannot parse ("Could not parse ...
    // stylesheet") and a property it does not know ("Unknown property").
    for (const QString& message : messages) {
        QVERIFY2(!message.contains("stylesheet", Qt::CaseInsensitive) &&
                     !message.contains("Unknown property"),
                 qPrintable(message));
    }
}

void ResourcesTest::programIconIsOne64By70ImageOf32Bits() {
    // Checks the raw header bytes and then the toolkit's decoding of the same resource, so both
    // the file layout and its readability are covered.
    const QByteArray bytes = readResource(":/res/icons/voskmere.ico");
    const IcoHeader header = readIcoHeader(bytes);
    QCOMPARE(header.count, 1);
    QCOMPARE(header.width, 64);
    QCOMPARE(header.height, 70);
    QCOMPARE(header.bitsPerPixel, 32);

    QImageReader reader(":/res/icons/voskmere.ico");
    // The format is detected from the content, so a file that is not an ICO fails here even with
    // the ".ico" name.
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 1);
    const QImage image = reader.read();
    QCOMPARE(image.size(), QSize(64, 70));
    QVERIFY(image.hasAlphaChannel());
    const int visible = visiblePixels(image);
    // More than half of a 64 by 64 area (2048 pixels) must be visible, yet fewer than all 4480, so
    // the picture has both drawing and transparency.
    QVERIFY(visible > 64 * 64 / 2);
    QVERIFY(visible < 64 * 70);
}

void ResourcesTest::picturesHaveTheirSizes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("title") << ":/res/icons/voskmere-title.png" << QSize(64, 64);
    for (const char* button : {"minimize", "maximize", "restore", "close"}) {
        // For example ":/images/icon_window_close.png", one row per window button, each 24 by 24.
        const QString path = QString(":/images/icon_window_%1.png").arg(button);
        QTest::newRow(qPrintable(path)) << path << QSize(24, 24);
    }
}

void ResourcesTest::picturesHaveTheirSizes() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QCOMPARE(image.size(), size);
    QVERIFY(visiblePixels(image) > 0);
    // Some pixels must be visible and some transparent: neither blank nor fully opaque.
    QVERIFY(visiblePixels(image) < size.width() * size.height());
}

void ResourcesTest::translationsHoldTheTable_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chinese");  // empty: the source text shows
    const auto row = [](const char* context, const char* source, const char* chinese) {
        // Each row is named "context/source", for example "UnlockDlg/Unlock".
        QTest::addRow("%s/%s", context, source) << context << source << QString::fromUtf8(chinese);
    };
    row("AboutDialog", "About", "关于");
    row("AboutDialog", "Voskmere", "Voskmere");
    row("AboutDialog", "v0.5.0 ", "v0.5.0 ");
    row("AboutDialog", "Settings", "配置");
    row("AboutDialog",
        "<p><a href=\"%1\"><span style=\" text-decoration: underline; color:#007af4;\">Website</span></a></p>",
        "");
    row("ExtensionConfigDialog", "Settings", "配置");
    row("ExtensionConfigDialog", "Local Edit Store Timer:", "加密同步定时器:");
    row("ExtensionConfigDialog", "5", "");
    row("ExtensionConfigDialog", "Theme:", "主题:");
    row("ExtensionConfigDialog", "System", "系统");
    row("ExtensionConfigDialog", "Dark", "黑色");
    row("ExtensionConfigDialog", "Light", "亮色");
    row("ExtensionConfigDialog", "Flat Dark", "黑色扁平");
    row("ExtensionConfigDialog", "   Crypt Status Choice:", "加密状态选择:");
    row("ExtensionConfigDialog", "Use Remote Status", "");
    row("ExtensionConfigDialog", "Use Local Status", "");
    row("ExtensionConfigDialog", "                         Git Path:", "Git 路径:");
    row("ExtensionConfigDialog", "/usr/bin/git", "");
    row("ExtensionConfigDialog", "Use Custom Title:", "定制标题:");
    row("ExtensionConfigDialog", "No", "否");
    row("ExtensionConfigDialog", "Yes", "是");
    row("ExtensionConfigDialog", "Language:", "语言:");
    row("ExtensionConfigDialog", "English", "");
    row("ExtensionConfigDialog", "Chinese", "中文");
    row("ExtensionConfigDialog", "Update:", "升级:");
    row("ExtensionConfigDialog", "Check", "检测");
    row("ExtensionConfigDialog", "Language Setting", "");
    row("ExtensionConfigDialog", "Language setting will take effect after restart.", "");
    row("PasswdInputDlg", "Input Passwd", "输入密码");
    row("PasswdInputDlg", "Passwd:", "密码:");
    row("RemoveCryptDlg", "Confirm Crypt Removal", "确认删除");
    row("RemoveCryptDlg", "Are you sure you want to remove crypt configuration?", "确定删除加密信息?");
    row("RemoveCryptDlg", "This operation will remove encryption settings from this repository.",
        "这个操作将会清楚这个仓库的加密配置信息.");
    row("UnlockDlg", "Unlock", "解锁");
    row("UnlockDlg", "Password:", "密码:");
    row("UnlockDlg", "your password", "您的密码");
    row("RemoteFolderEncryptFiletypeFilterDialog", "Filter", "过滤器");
    row("RemoteFolderEncryptFiletypeFilterDialog", "Types", "类型");
    row("RemoteFolderEncryptFiletypeFilterDialog", "All", "全部");
    row("RemoteFolderEncryptFiletypeFilterDialog", "Contain", "包含");
    row("RemoteFolderEncryptFiletypeFilterDialog", "Exclude", "排除");
    row("RemoteFolderEncryptFiletypeFilterDialog", "FileTypes:", "文件类型:");
    row("QDialogButtonBox2", "OK", "确定");
    row("QDialogButtonBox2", "Cancel", "取消");
    row("RichIndicatorDlg", "Voskmere", "");
    row("RichIndicatorDlg", "Processing...", "处理中...");
    row("RichIndicatorDlg", "Ok", "确定");
    row("RichIndicatorDlg", "Cancel", "取消");
    row("RichIndicatorDlg", "finished", "完成");
    row("RichIndicatorDlg", "fail", "错误");
    row("RichIndicatorDlg", "encrypt", "加密");
    row("RichIndicatorDlg", "decrypt", "解密");
    row("RichIndicatorDlg", "commit...", "提交...");
    row("RichIndicatorDlg", "add...", "加入");
    row("RichIndicatorDlg", "Done", "完成");
    row("RichIndicatorDlg", "begin...", "开始...");
    row("RichIndicatorDlg", "Init Crypt", "初始化");
    row("RichIndicatorDlg", "Init Crypt Finished!", "初始化完成！");
    row("RichIndicatorDlg", "Passwd error", "密码错误");
    row("QObject", "About", "关于");
    row("QObject", "Config", "配置");
    row("QObject", "Filter", "过滤器");
    row("QObject", "Remove Crypt Configuration", "");
    row("QObject", "Unlock!", "解锁！");
    row("QObject", "Unlock OK!", "解锁成功!");
    row("QObject", "Init Crypt", "初始化");
    row("QObject", "Remote Encrypt", "远程加密");
    row("QObject", "Remote Decrypt", "远程解密");
}

void ResourcesTest::translationsHoldTheTable() {
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, chinese);
    const QByteArray contextBytes = context.toUtf8();
    const QByteArray sourceBytes = source.toUtf8();

    QTranslator zh;
    QVERIFY(zh.load(":/voskmere_zh_CN.qm"));
    QCOMPARE(zh.language(), QString("zh_CN"));
    // translate() gives an empty string when there is no translation, which is what the rows with
    // an empty Chinese text expect.
    QCOMPARE(zh.translate(contextBytes, sourceBytes), chinese);

    // English shows every text unchanged, except the two hidden labels that
    // lose their leading blanks.
    QTranslator en;
    QVERIFY(en.load(":/voskmere_en_US.qm"));
    QCOMPARE(en.language(), QString("en_US"));
    // Rows whose source starts with a blank: "   Crypt Status Choice:" and the Git Path label.
    const bool paddedLabel = source.startsWith(' ');
    const QString english = en.translate(contextBytes, sourceBytes);
    // An empty English translation means the source shows. The shown text must equal the source,
    // trimmed for padded labels: "   Crypt Status Choice:" must read "Crypt Status Choice:".
    QCOMPARE(english.isEmpty() ? source : english, paddedLabel ? source.trimmed() : source);
}

void ResourcesTest::onlyTheEnglishFileCarriesPluralRules() {
    // The block with this tag must be present in the English file and absent from the Chinese one.
    QVERIFY(qmBlockTags(readResource(":/voskmere_en_US.qm")).contains(kNumerusRulesTag));
    QVERIFY(!qmBlockTags(readResource(":/voskmere_zh_CN.qm")).contains(kNumerusRulesTag));
}

VOSKMERE_QTEST_MAIN(ResourcesTest)
#include "ResourcesTest.moc"
