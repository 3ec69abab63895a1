#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

#include "qdialogex.h"

class IndDataGate;
class QDataStream;
class QEvent;
class QHideEvent;
class QShowEvent;
class QTextCursor;

namespace Ui {
class RichIndicatorDlg;
}

// The progress window that the main tool drives while it works: a status
// label, a progress bar, a hidden output-log view, and Ok/Cancel once the
// progress has reached its end.
//
// Messages arrive on a pipe reader thread, but widgets belong to the GUI
// thread: the post operations pack one record each into an IndDataEvent and
// post it to the window, which applies the records in posting order when its
// event loop delivers them. While IndDataGate's bound of records waits for
// the window, a post waits too, until the window has applied some or has
// stopped applying: closed, hidden (which also ends its exec()), done, or
// destroyed.
class RichIndicatorDlg : public QDialogEx {
    Q_OBJECT

public:
    static constexpr int kAutoCloseDelay = 1000;  // ms from finishing to accept()

    explicit RichIndicatorDlg(bool showText, QWidget* parent = nullptr);
    ~RichIndicatorDlg() override;

    // GUI thread, before exec(): accept on its own once finished instead of
    // offering Ok and Cancel.
    void setAutoClose(bool enabled);

    // Any thread but the GUI thread, which would wait for itself at the
    // bound. They touch no widget, only the gate and the toolkit's
    // thread-safe event posting. The window must exist when a call begins;
    // a call that waits at the bound as the window is destroyed returns
    // without posting.
    void postIcon(const QString& text);
    void postText(const QString& text);
    void postMsg(const QString& text);
    void postString(int id);
    void postInd(QString text, int pos, int total);
    void postIndId(int id, int pos, int total);
    void postIndData(const QByteArray& data);

public slots:
    // Also lets every waiting post go: a window that is done applies
    // nothing more.
    void done(int result) override;

protected:
    bool event(QEvent* e) override;
    // A window that the toolkit hides (a close, done(), hide()) applies
    // nothing until it shows again: posts do not wait meanwhile. Hiding by
    // the window system (minimizing) does not count: the loop still runs.
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private slots:
    void onSetData(const QByteArray& data);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void applyRecords(const QByteArray& data);
    void setData(const QString& key, QDataStream& in);
    void appendText(const QString& received);
    static void replaceWithPlainText(QTextCursor& cursor, const QString& text);
    void moveViewToEnd();
    void showStockText(qint32 id);
    void progressStep(qint32 pos, qint32 total);
    void finish();

    bool autoClose = false;
    std::unique_ptr<Ui::RichIndicatorDlg> ui;
    // Shared with the events in flight, which may outlive the window.
    const std::shared_ptr<IndDataGate> gate;
};
