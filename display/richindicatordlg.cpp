#include "richindicatordlg.h"

#include <glog/logging.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QHideEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <array>
#include <cmath>
#include <cstdint>

#include "inddataevent.h"
#include "inddatagate.h"
#include "inddatawriter.h"
#include "ui_richindicatordlg.h"

namespace {

constexpr int kIndicatorStringCount = 11;

// The stock status texts that "string" and "indid" records select by index.
constexpr const char* kIndicatorSourceTexts[kIndicatorStringCount] = {
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "finished"),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "fail"),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "encrypt"),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "decrypt"),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "commit..."),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "add..."),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "Done"),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "begin..."),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "Init Crypt"),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "Init Crypt Finished!"),
    QT_TRANSLATE_NOOP("RichIndicatorDlg", "Passwd error"),
};

// Translated on the first record that any window applies, so the language
// installed at start-up is the one kept for the rest of the run.
const std::array<QString, kIndicatorStringCount>& indicatorStrings() {
    static const std::array<QString, kIndicatorStringCount> kIndicatorStrings = [] {
        std::array<QString, kIndicatorStringCount> strings;
        for (int i = 0; i < kIndicatorStringCount; ++i) {
            strings[i] = QCoreApplication::translate("RichIndicatorDlg", kIndicatorSourceTexts[i]);
        }
        return strings;
    }();
    return kIndicatorStrings;
}

bool isStockIndex(qint32 id) { return id >= 0 && id < kIndicatorStringCount; }

QString stockText(qint32 id) { return isStockIndex(id) ? indicatorStrings()[id] : QString(); }

}  // namespace

RichIndicatorDlg::RichIndicatorDlg(bool showText, QWidget* parent)
    : QDialogEx(parent), ui(std::make_unique<Ui::RichIndicatorDlg>()), gate(std::make_shared<IndDataGate>()) {
    ui->setupUi(this);
    // Replaced by the box's own texts when it is first shown.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Ok"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    // The status line comes from the main tool and may be a path of any
    // length: it takes the width the window gives it and cuts the rest, so
    // it never asks the window (or a frame around it) to grow.
    ui->labelMsg->setSizePolicy(QSizePolicy::Ignored, ui->labelMsg->sizePolicy().verticalPolicy());
    ui->progressBar->setFixedHeight(20);
    ui->progressBar->setRange(0, 99);
    ui->progressBar->setValue(0);
    ui->buttonBox->hide();
    // The Ok button gets the focus only when the box is shown: a focused
    // button, even a hidden one, takes Return and Space and ends the window
    // while the work is still running.
    ui->text->setVisible(showText);
    adjustSize();
}

RichIndicatorDlg::~RichIndicatorDlg() { gate->close(); }

void RichIndicatorDlg::setAutoClose(bool enabled) { autoClose = enabled; }

void RichIndicatorDlg::postIcon(const QString& text) {
    IndDataWriter writer;
    writer << QStringLiteral("icon") << text;
    postIndData(writer.bytes());
}

void RichIndicatorDlg::postText(const QString& text) {
    IndDataWriter writer;
    writer << QStringLiteral("text") << text;
    postIndData(writer.bytes());
}

void RichIndicatorDlg::postMsg(const QString& text) {
    IndDataWriter writer;
    writer << QStringLiteral("msg") << text;
    postIndData(writer.bytes());
}

void RichIndicatorDlg::postString(int id) {
    IndDataWriter writer;
    writer << QStringLiteral("string") << qint32{id};
    postIndData(writer.bytes());
}

void RichIndicatorDlg::postInd(QString text, int pos, int total) {
    IndDataWriter writer;
    writer << QStringLiteral("ind") << text << qint32{pos} << qint32{total};
    postIndData(writer.bytes());
}

void RichIndicatorDlg::postIndId(int id, int pos, int total) {
    IndDataWriter writer;
    writer << QStringLiteral("indid") << qint32{id} << qint32{pos} << qint32{total};
    postIndData(writer.bytes());
}

void RichIndicatorDlg::postIndData(const QByteArray& data) {
    // A share of the gate of its own: the window's share, and those of its
    // queued events, go with a window destroyed while this post waits.
    const std::shared_ptr<IndDataGate> shared = gate;
    // Under the gate's lock: a window destroyed while this post waited is
    // not posted to. A record that the window no longer takes is dropped.
    shared->enter(data.size(), [&] {
        // The event queue takes ownership and deletes the event after
        // delivery, or with the window if that goes first (never inside this
        // call); either way it leaves the gate.
        QCoreApplication::postEvent(this, std::make_unique<IndDataEvent>(data, shared).release(),
                                    Qt::NormalEventPriority);
    });
}

void RichIndicatorDlg::done(int result) {
    gate->open();
    QDialogEx::done(result);
}

void RichIndicatorDlg::showEvent(QShowEvent* e) {
    if (!e->spontaneous()) gate->setApplying(true);
    QDialogEx::showEvent(e);
}

void RichIndicatorDlg::hideEvent(QHideEvent* e) {
    if (!e->spontaneous()) gate->setApplying(false);
    QDialogEx::hideEvent(e);
}

bool RichIndicatorDlg::event(QEvent* e) {
    if (e->type() == kIndDataEventType) {
        auto* records = static_cast<IndDataEvent*>(e);
        records->leaveGate();
        applyRecords(records->payload());
    }
    return QDialogEx::event(e);
}

void RichIndicatorDlg::onSetData(const QByteArray& data) { applyRecords(data); }

void RichIndicatorDlg::on_buttonBox_accepted() { accept(); }

void RichIndicatorDlg::on_buttonBox_rejected() { reject(); }

void RichIndicatorDlg::applyRecords(const QByteArray& data) {
    QDataStream in(data);
    while (!in.atEnd()) {
        QString key;
        in >> key;
        setData(key, in);
    }
}

void RichIndicatorDlg::setData(const QString& key, QDataStream& in) {
    indicatorStrings();
    LOG(INFO) << "RichIndicatorDlg: recv cmd:" << key.toStdString();

    if (key == QLatin1String("text")) {
        QString text;
        in >> text;
        appendText(text);
    } else if (key == QLatin1String("icon")) {
        QString ignored;
        in >> ignored;
    } else if (key == QLatin1String("msg")) {
        QString text;
        in >> text;
        ui->labelMsg->setText(text);
    } else if (key == QLatin1String("string")) {
        qint32 id = 0;
        in >> id;
        showStockText(id);
    } else if (key == QLatin1String("ind")) {
        QString text;
        qint32 pos = 0;
        qint32 total = 0;
        in >> text >> pos >> total;
        ui->labelMsg->setText(text);
        progressStep(pos, total);
    } else if (key == QLatin1String("indid")) {
        qint32 id = 0;
        qint32 pos = 0;
        qint32 total = 0;
        in >> id >> pos >> total;
        LOG(INFO) << "conten:" << id << " str:" << stockText(id).toStdString();
        showStockText(id);
        progressStep(pos, total);
    }
}

void RichIndicatorDlg::appendText(const QString& received) {
    // A text with "%" is a percentage shown in place: it replaces a last line
    // that carries one, so a run of them keeps rewriting one line. Only the
    // last line is looked at, so a record costs the same however long the
    // log has grown.
    const QString text = received.trimmed();
    QTextEdit* view = ui->text;
    QTextDocument* document = view->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (text.contains(QLatin1Char('%')) && !document->isEmpty()) {
        // A line separator inside a block also ends a line of the log.
        const QString lastBlock = document->lastBlock().text();
        const int lastLineStart = lastBlock.lastIndexOf(QChar::LineSeparator) + 1;
        if (lastBlock.midRef(lastLineStart).contains(QLatin1Char('%'))) {
            cursor.setPosition(document->lastBlock().position() + lastLineStart, QTextCursor::KeepAnchor);
            replaceWithPlainText(cursor, text);
            moveViewToEnd();
            return;
        }
    }
    // The first line goes into the document's one empty block.
    if (!document->isEmpty()) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    replaceWithPlainText(cursor, text);
    moveViewToEnd();
}

void RichIndicatorDlg::replaceWithPlainText(QTextCursor& cursor, const QString& text) {
    // Texts come from the main tool: never markup, and never formatted by
    // what an earlier line left behind.
    cursor.insertText(text, QTextCharFormat());
}

void RichIndicatorDlg::moveViewToEnd() {
    QTextCursor end = ui->text->textCursor();
    end.movePosition(QTextCursor::End);
    ui->text->setTextCursor(end);
}

void RichIndicatorDlg::showStockText(qint32 id) {
    if (isStockIndex(id)) ui->labelMsg->setText(indicatorStrings()[id]);
}

void RichIndicatorDlg::progressStep(qint32 pos, qint32 total) {
    // In 64 bits, so that a total of INT_MIN compares as the number it is.
    if (std::int64_t{pos} >= std::int64_t{total} - 1) {
        ui->progressBar->setValue(99);
        finish();
        return;
    }
    const float percent = static_cast<float>(pos) / static_cast<float>(total) * 100.0f;
    if (!std::isfinite(percent)) return;  // total 0 with pos below -1
    // Compared as a float: the truncated percentage may lie far outside int.
    const float value = std::trunc(percent);
    // The bar would ignore a value outside its range anyway.
    if (value >= ui->progressBar->minimum() && value <= ui->progressBar->maximum()) {
        ui->progressBar->setValue(static_cast<int>(value));
    }
    if (value >= 99.0f) finish();
}

void RichIndicatorDlg::finish() {
    if (autoClose) {
        // The window is the timer's context: destroying it cancels the accept.
        QTimer::singleShot(kAutoCloseDelay, this, [this] { accept(); });
    } else if (ui->buttonBox->isHidden()) {
        ui->buttonBox->show();
        ui->buttonBox->button(QDialogButtonBox::Ok)->setFocus();
    }
}
