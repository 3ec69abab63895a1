#pragma once

#include <QObject>

class QLineEdit;

// Keeps a line edit's placeholder at half the opacity of its text. A style
// sheet that gives the edit a text colour gives the placeholder the same
// one, so the hint would read as typed text; the sheet sets the palette
// again at every polish (reparenting into the window frame, a sheet set on
// an ancestor), so the tint follows each palette change. Owned by the edit.
class PlaceholderTint : public QObject {
    Q_OBJECT

public:
    static void install(QLineEdit* edit);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PlaceholderTint(QLineEdit* edit);
    void apply();

    QLineEdit* edit;
};
