#include "updaterlauncher.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

namespace {

// Linux keeps the environment that a process was started with, whatever the
// process has set or unset since.
const char kStartEnvironmentFile[] = "/proc/self/environ";

QSet<QString> namesIn(const QByteArray& environment) {
    QSet<QString> names;
    for (const QByteArray& entry : environment.split('\0')) {
        const int equals = entry.indexOf('=');
        if (equals > 0) names.insert(QString::fromLocal8Bit(entry.left(equals)));
    }
    return names;
}

// The environment for a program that this one starts: as it is, less the
// variables that this program added for itself (no OpenGL driver, the time
// zone named for the logger). What the toolkit took out for itself (the id
// of the desktop's start-up notice) stays out. As it is when the start's
// cannot be read.
QProcessEnvironment childEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QFile started(QString::fromLatin1(kStartEnvironmentFile));
    if (!started.open(QIODevice::ReadOnly)) return environment;
    const QSet<QString> startNames = namesIn(started.readAll());
    for (const QString& name : environment.keys()) {
        if (!startNames.contains(name)) environment.remove(name);
    }
    return environment;
}

}  // namespace

QString updaterProgramPath(const QString& programFolder) {
    return programFolder + QStringLiteral("/VoskmereUpdater");
}

bool startUpdater(const QString& programFolder) {
    QProcess updater;
    // The path is the program itself, not a command line to split, so
    // blanks in the folder are part of it.
    updater.setProgram(updaterProgramPath(programFolder));
    updater.setProcessEnvironment(childEnvironment());
    updater.setStandardInputFile(QProcess::nullDevice());
    updater.setStandardOutputFile(QProcess::nullDevice());
    updater.setStandardErrorFile(QProcess::nullDevice());
    return updater.startDetached();
}
