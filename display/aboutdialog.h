#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AboutDialog;
}

// The product's title picture, name and version, a link to its web site and
// a Settings button that runs the settings dialog on top of this one. A plain
// QDialog: nothing hosts it that needs to hear when it ends.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

private slots:
    void on_pushButton_clicked();

private:
    std::unique_ptr<Ui::AboutDialog> ui;
};
