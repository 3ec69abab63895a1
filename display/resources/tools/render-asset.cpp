// Build-time tool: renders one SVG drawing into a raster file (PNG, ICO, ...)
// of an exact pixel size, so the repository keeps only the vector sources.
//
//   render-asset <source.svg> <output.{png,ico}> <width> <height>
//
// The drawing keeps its aspect ratio and is centred on a transparent canvas.
// The output format follows the output file's suffix; Qt's "ico" image
// plug-in writes ICO files.
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <QTextStream>

namespace {

int fail(const QString& text) {
    QTextStream(stderr) << "render-asset: " << text << '\n';
    return 1;
}

QRectF fittedRect(QSizeF drawing, QSizeF canvas) {
    drawing.scale(canvas, Qt::KeepAspectRatio);
    return QRectF((canvas.width() - drawing.width()) / 2, (canvas.height() - drawing.height()) / 2,
                  drawing.width(), drawing.height());
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        return fail("usage: render-asset <source.svg> <output> <width> <height>");
    }
    bool widthOk = false;
    bool heightOk = false;
    const int width = args[3].toInt(&widthOk);
    const int height = args[4].toInt(&heightOk);
    if (!widthOk || !heightOk || width <= 0 || height <= 0) {
        return fail("width and height must be positive numbers");
    }

    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        return fail("cannot read the drawing " + args[1]);
    }

    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, fittedRect(renderer.viewBoxF().size(), QSizeF(width, height)));
    }

    QImageWriter writer(args[2]);
    if (!writer.write(image)) {
        return fail("cannot write " + args[2] + ": " + writer.errorString());
    }
    return 0;
}
