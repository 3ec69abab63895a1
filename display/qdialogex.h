#pragma once

#include <QDialog>

class QCloseEvent;

// Base of every dialog that a command opens. signalClose() tells a hosting
// window frame that the dialog has ended, however it ended.
class QDialogEx : public QDialog {
    Q_OBJECT

public:
    explicit QDialogEx(QWidget* parent = nullptr);

signals:
    void signalClose();

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    void accept() override;
    void reject() override;
};
