// voskmere-clipboard FILE: puts the UTF-8 text of FILE on the X clipboard, as
// a user's copy does, prints "ready" once this program owns the clipboard,
// and serves the text to whoever pastes until it is killed or another
// program takes the clipboard.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: voskmere-clipboard FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "voskmere-clipboard: cannot read %s\n", argv[1]);
        return 1;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QString::fromUtf8(file.readAll()));
    if (!clipboard->ownsClipboard()) {
        std::fprintf(stderr, "voskmere-clipboard: the clipboard was not taken\n");
        return 1;
    }
    QObject::connect(clipboard, &QClipboard::dataChanged, &app, [clipboard] {
        if (!clipboard->ownsClipboard()) QCoreApplication::quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
