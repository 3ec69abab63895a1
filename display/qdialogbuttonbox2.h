#pragma once

#include <QDialogButtonBox>

class QResizeEvent;

// A button box whose Ok and Cancel buttons carry the program's own
// translatable "OK" and "Cancel". The texts are set at the first resize, which
// the toolkit delivers when the box is first shown, so they replace whatever
// the owning dialog set before and leave later relabelling alone.
class QDialogButtonBox2 : public QDialogButtonBox {
    Q_OBJECT

public:
    explicit QDialogButtonBox2(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool textsPending = true;
};
