#include "placeholdertint.h"

#include <QEvent>
#include <QLineEdit>
#include <QPalette>

namespace {

// The toolkit's own placeholder, without a style sheet, is the text colour
// at this opacity.
const int kPlaceholderAlpha = 128;

}  // namespace

void PlaceholderTint::install(QLineEdit* edit) {
    auto* tint = new PlaceholderTint(edit);  // the edit owns it
    edit->installEventFilter(tint);
    tint->apply();
}

PlaceholderTint::PlaceholderTint(QLineEdit* edit) : QObject(edit), edit(edit) {}

bool PlaceholderTint::eventFilter(QObject* watched, QEvent* event) {
    // The style sheet sets the edit's palette again whenever it polishes it.
    if (watched == edit && event->type() == QEvent::PaletteChange) apply();
    return false;
}

void PlaceholderTint::apply() {
    QPalette colours = edit->palette();
    bool changed = false;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QColor tint = colours.color(group, QPalette::Text);
        tint.setAlpha(kPlaceholderAlpha);
        if (colours.color(group, QPalette::PlaceholderText) == tint) continue;
        colours.setColor(group, QPalette::PlaceholderText, tint);
        changed = true;
    }
    // Only on a change: setting the palette comes back here as a change.
    if (changed) edit->setPalette(colours);
}
