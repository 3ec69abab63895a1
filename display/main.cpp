#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Stands in for the program's Windows icon group on this platform.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icons/voskmere.ico")));
    return 0;
}
