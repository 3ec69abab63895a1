#pragma once

#include <QString>

// The updater program in `programFolder`: "VoskmereUpdater" on this platform.
QString updaterProgramPath(const QString& programFolder);

// Starts the updater in `programFolder` detached, with no arguments, in the
// current working directory, with this program's environment less the
// variables that it added for itself. Its standard streams are the null
// device, not ours: whoever reads our output (the main tool) must not be
// kept waiting by an updater that outlives us. False when it could not be
// started.
bool startUpdater(const QString& programFolder);
