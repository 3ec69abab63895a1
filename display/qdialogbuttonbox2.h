#pragma once

#include <QDialogButtonBox>

class QEvent;
class QResizeEvent;

// A button box whose Ok and Cancel buttons carry the program's own
// translatable "OK" and "Cancel". They replace whatever the owning dialog
// set before the box is first shown and leave later relabelling alone. A
// box shown with its dialog takes them when it is polished, which the
// dialog does before it takes its size (adjustSize, show): set only at the
// first resize, a text that needs more room (the Chinese ones, in a taller
// fallback font) would come after the dialog had been sized without it. A
// box that starts hidden takes them at its first resize, when it shows.
class QDialogButtonBox2 : public QDialogButtonBox {
    Q_OBJECT

public:
    explicit QDialogButtonBox2(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setPendingTexts();

    bool textsPending = true;
};
