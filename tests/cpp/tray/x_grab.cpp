// Test helper: saves what the X server shows of one window (or the whole screen) as a PNG.
//
//   quillmere_x_grab <out.png> [window id, e.g. 0x1e00007]
//
// The pixels come from the screen, so they are what a user sees: with no compositor running, a
// translucent page shows as blended by the page itself.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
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
    return 0;
}
