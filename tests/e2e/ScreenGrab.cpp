// Writes a picture of the whole X screen, in device pixels, to the PNG named
// by its argument, with a red frame around a rectangle when given (where a
// client said its caret is):  taviro-e2e-grab <file.png> [x y w h]
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: taviro-e2e-grab <file.png> [x y w h]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    QImage shot = screen->grabWindow(0).toImage();
    shot.setDevicePixelRatio(1);
    if (argc == 6) {
        QPainter painter(&shot);
        painter.setPen(QPen(Qt::red, 2));
        painter.drawRect(QRect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]))
                             .adjusted(-2, -2, 2, 2));
    }
    std::printf("%d %d\n", shot.width(), shot.height());
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
