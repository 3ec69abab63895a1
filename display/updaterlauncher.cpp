#include "updaterlauncher.h"

#include <QProcess>

QString updaterProgramPath(const QString& programFolder) {
    return programFolder + QStringLiteral("/VoskmereUpdater");
}

bool startUpdater(const QString& programFolder) {
    QProcess updater;
    // The path is the program itself, not a command line to split, so
    // blanks in the folder are part of it.
    updater.setProgram(updaterProgramPath(programFolder));
    updater.setStandardInputFile(QProcess::nullDevice());
    updater.setStandardOutputFile(QProcess::nullDevice());
    updater.setStandardErrorFile(QProcess::nullDevice());
    return updater.startDetached();
}
