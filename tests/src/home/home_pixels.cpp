// home_pixels: pixel checks on screenshots of the stand-in host, for the Home end-to-end tests.
//   home_pixels equal A.png RECT B.png RECT   the two rectangles hold the same pixels
//   home_pixels plain A.png RECT X,Y          every pixel of RECT has the colour of pixel X,Y
//   home_pixels framed A.png RECT X,Y         RECT's four corner pixels differ from pixel X,Y and
//                                             the pixels diagonally outside them equal it
//                                             (something is painted exactly on RECT)
// RECT is X,Y,WxH in image coordinates. Exit status 0 when the check holds, 1 when it does not
// (with one line saying where), 2 for a bad command line or an unreadable file.
#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <cstdio>

namespace {

bool parseRect(const char *text, QRect *rect)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+),(\\d+),(\\d+)x(\\d+)$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return false;
    *rect = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    return !rect->isEmpty();
}

bool parsePoint(const char *text, QPoint *point)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+),(\\d+)$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return false;
    *point = QPoint(m.captured(1).toInt(), m.captured(2).toInt());
    return true;
}

bool load(const char *path, QImage *image)
{
    if (!image->load(QString::fromLocal8Bit(path))) {
        fprintf(stderr, "home_pixels: cannot read %s\n", path);
        return false;
    }
    *image = image->convertToFormat(QImage::Format_ARGB32);
    return true;
}

bool inside(const QImage &image, const QRect &rect, const char *path)
{
    if (image.rect().contains(rect))
        return true;
    fprintf(stderr, "home_pixels: %d,%d,%dx%d is not inside %s (%dx%d)\n", rect.x(), rect.y(), rect.width(),
            rect.height(), path, image.width(), image.height());
    return false;
}

int equal(const char *pathA, const QImage &a, const QRect &ra, const char *pathB, const QImage &b, const QRect &rb)
{
    if (ra.size() != rb.size()) {
        printf("sizes differ: %dx%d in %s, %dx%d in %s\n", ra.width(), ra.height(), pathA, rb.width(), rb.height(),
               pathB);
        return 1;
    }
    for (int y = 0; y < ra.height(); y++)
        for (int x = 0; x < ra.width(); x++)
            if (a.pixel(ra.x() + x, ra.y() + y) != b.pixel(rb.x() + x, rb.y() + y)) {
                printf("pixel %d,%d of the rectangle differs: #%08x in %s, #%08x in %s\n", x, y,
                       a.pixel(ra.x() + x, ra.y() + y), pathA, b.pixel(rb.x() + x, rb.y() + y), pathB);
                return 1;
            }
    return 0;
}

int plain(const char *path, const QImage &image, const QRect &rect, QRgb colour)
{
    for (int y = rect.top(); y <= rect.bottom(); y++)
        for (int x = rect.left(); x <= rect.right(); x++)
            if (image.pixel(x, y) != colour) {
                printf("pixel %d,%d of %s is #%08x, not the colour #%08x\n", x, y, path, image.pixel(x, y), colour);
                return 1;
            }
    return 0;
}

int framed(const char *path, const QImage &image, const QRect &rect, QRgb colour)
{
    const QPoint corners[4] = {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()};
    const QPoint outward[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 4; i++) {
        const QPoint corner = corners[i];
        if (image.pixel(corner) == colour) {
            printf("corner %d,%d of %s has the colour #%08x: nothing painted there\n", corner.x(), corner.y(), path,
                   colour);
            return 1;
        }
        const QPoint out = corner + outward[i];
        if (!image.rect().contains(out))
            continue;
        if (image.pixel(out) != colour) {
            printf("pixel %d,%d of %s, outside the rectangle, is #%08x, not #%08x\n", out.x(), out.y(), path,
                   image.pixel(out), colour);
            return 1;
        }
    }
    return 0;
}

int usage()
{
    fprintf(stderr, "usage: home_pixels equal A.png RECT B.png RECT | plain A.png RECT X,Y | framed A.png RECT X,Y\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
        return usage();
    const QByteArray check = argv[1];
    QImage a;
    QRect ra;
    if (!parseRect(argv[3], &ra))
        return usage();
    if (!load(argv[2], &a) || !inside(a, ra, argv[2]))
        return 2;
    if (check == "equal" && argc == 6) {
        QImage b;
        QRect rb;
        if (!parseRect(argv[5], &rb))
            return usage();
        if (!load(argv[4], &b) || !inside(b, rb, argv[4]))
            return 2;
        return equal(argv[2], a, ra, argv[4], b, rb);
    }
    QPoint point;
    if (argc != 5 || !parsePoint(argv[4], &point))
        return usage();
    if (!a.rect().contains(point))
        return usage();
    const QRgb colour = a.pixel(point);
    if (check == "plain")
        return plain(argv[2], a, ra, colour);
    if (check == "framed")
        return framed(argv[2], a, ra, colour);
    return usage();
}
