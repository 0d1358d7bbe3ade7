// Test helper: saves what the X server shows of one window (or the whole screen) as a PNG and
// prints its size and mean colour as one JSON line: {"width": w, "height": h, "mean": [r, g, b]}.
//
//   quillmere_x_grab <out.png> [window id, e.g. 0x1e00007]
//
// The pixels come from the screen, so they are what a user sees: with no compositor running, a
// translucent page shows as blended by the page itself.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: quillmere_x_grab <out.png> [window id]\n");
        return 2;
    }
    bool ok = true;
    const WId window = argc == 3 ? QString::fromLocal8Bit(argv[2]).toULongLong(&ok, 0) : 0;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!ok || screen == nullptr) {
        std::fprintf(stderr, "no screen or bad window id\n");
        return 2;
    }
    const QPixmap shot = screen->grabWindow(window);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot grab or save\n");
        return 1;
    }
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            sum[0] += qRed(row[x]);
            sum[1] += qGreen(row[x]);
            sum[2] += qBlue(row[x]);
        }
    }
    const double count = std::max(1.0, static_cast<double>(image.width()) * image.height());
    std::printf("{\"width\": %d, \"height\": %d, \"mean\": [%.2f, %.2f, %.2f]}\n", image.width(),
                image.height(), sum[0] / count, sum[1] / count, sum[2] / count);
    return 0;
}
