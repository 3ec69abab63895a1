#pragma once

// Installs the translation that "SLanguage" selects (1 Chinese, anything else
// English) for the whole application. Called once at start-up, after the
// application object exists; a language change takes effect at the next start.
void initI18n();
