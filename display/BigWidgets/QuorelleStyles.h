#pragma once

#include <QString>

// The application style sheet of the theme stored under "STheme": empty for
// System and for any index outside 1 to 3. Read once at start-up, so a theme
// change takes effect at the next start.
QString buildAppStyleSheet();

// The icon-folder name of the stored theme: "dark", "light", "flat_dark", or
// empty for System and for any index outside 1 to 3.
QString themeFolderName();
