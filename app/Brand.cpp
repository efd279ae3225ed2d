/*
 * Draws the program's pictures with QPainter instead of loading image files. PaintIcon paints the
 * icon once, in its 24-unit grid; MakeIconImage scales the painter to the wanted size, and
 * MakeWindowIcon builds its pixmaps from that image. The splash is painted back to front:
 * gradient, grid, trace, module, thermometer, text. DrawThermometer serves both pictures. The
 * drawing helpers leave their own pen and brush on the painter, so a caller must set what it needs
 * afterwards.
 */
#include "Brand.h"

#include "Layout.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

// Only the background, grid and trace follow this size; the module, thermometer and texts of the
// splash stand at fixed pixel positions and must be moved by hand if it changes.
constexpr QSize kSplashSize(800, 641);

const QColor kModuleBody(0x2f, 0x4f, 0x6f);
const QColor kMercury(0xd8, 0x3a, 0x2e);

// A thermometer: bulb at the bottom, stem rising to the top; `scale` 1 fits 24 pixels.
void DrawThermometer(QPainter &p, QPointF bulbCentre, double scale)
{
    const double stemWidth = 4 * scale;
    const double stemHeight = 12 * scale;
    // At scale 1 with the bulb at (12, 17), the stem's top is at 17 - 12 = 5 and the bulb's bottom
    // at 17 + 3.5 = 20.5, inside the icon's body.
    const double bulbRadius = 3.5 * scale;
    // Stem and bulb in one opaque colour read as one outline; drawn apart they
    // keep their curves, which a merged path would flatten at large sizes.
    p.setPen(QPen(Qt::white, scale));
    p.setBrush(Qt::white);
    p.drawRoundedRect(
        QRectF(bulbCentre.x() - stemWidth / 2, bulbCentre.y() - stemHeight, stemWidth, stemHeight),
        stemWidth / 2, stemWidth / 2);
    p.drawEllipse(bulbCentre, bulbRadius, bulbRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(kMercury);
    // One unit less radius than the white bulb (2.5 against 3.5 at scale 1) leaves a white ring
    // around the mercury; the column, 2 units wide in a stem of 4, leaves the same on each side.
    p.drawEllipse(bulbCentre, bulbRadius - scale, bulbRadius - scale);
    p.drawRect(
        QRectF(bulbCentre.x() - scale, bulbCentre.y() - stemHeight * 0.7, 2 * scale, stemHeight * 0.7));
}

// The transmitter seen from the front: housing, two terminal rows, a status LED and its name.
void DrawModule(QPainter &p, const QRectF &box)
{
    p.setPen(QPen(QColor(255, 255, 255, 200), 2));
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(box, 14, 14);

    const int terminals = 4;
    // Dividing by one more than the count leaves a full pitch at both ends: on the splash 210 / 5
    // = 42, so the centres lie at 562, 604, 646 and 688.
    const double pitch = box.width() / (terminals + 1);
    p.setBrush(QColor(255, 255, 255, 60));
    for (int i = 1; i <= terminals; ++i) {
        const double x = box.left() + i * pitch;
        p.drawEllipse(QPointF(x, box.top() + 28), 11, 11);
        p.drawEllipse(QPointF(x, box.bottom() - 28), 11, 11);
        p.drawLine(QPointF(x - 7, box.top() + 28), QPointF(x + 7, box.top() + 28));
        p.drawLine(QPointF(x - 7, box.bottom() - 28), QPointF(x + 7, box.bottom() - 28));
    }

    const QRectF face = box.adjusted(22, 62, -22, -62);
    p.setBrush(QColor(10, 30, 50, 120));
    p.drawRoundedRect(face, 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5c, 0xe0, 0x7a));
    p.drawEllipse(QPointF(face.right() - 20, face.top() + 20), 6, 6);

    p.setPen(Qt::white);
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(30);
    name.setBold(true);
    p.setFont(name);
    p.drawText(face.adjusted(0, 30, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("KT52-M"));
    name.setPixelSize(14);
    name.setBold(false);
    p.setFont(name);
    p.drawText(face.adjusted(0, 0, 0, -24), Qt::AlignHCenter | Qt::AlignBottom,
               QStringLiteral("2 × PT100 / PT1000"));
}

} // namespace

void PaintIcon(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kModuleBody);
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
    DrawThermometer(p, QPointF(12, 17), 1.0);
}

QImage MakeIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the corners outside the rounded body are not
    // painted later.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The double keeps the fraction: size 16 scales by 0.667, where integer division would give 0.
    p.scale(size / double(IconDesignSize), size / double(IconDesignSize));
    PaintIcon(p);
    return image;
}

QIcon MakeWindowIcon()
{
    const QImage colour = MakeIconImage(IconDesignSize);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(colour.convertToFormat(QImage::Format_Indexed8)));
    icon.addPixmap(QPixmap::fromImage(colour));
    return icon;
}

QImage MakeSplashPicture()
{
    QImage image(kSplashSize, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(0, 0, kSplashSize.width(), kSplashSize.height());
    sky.setColorAt(0.0, QColor(0x0d, 0x27, 0x45));
    sky.setColorAt(1.0, QColor(0x1f, 0x6f, 0x8b));
    p.fillRect(image.rect(), sky);

    // A faint measuring grid.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    for (int x = 0; x < kSplashSize.width(); x += 40)
        p.drawLine(x, 0, x, kSplashSize.height());
    for (int y = 0; y < kSplashSize.height(); y += 40)
        p.drawLine(0, y, kSplashSize.width(), y);

    // A temperature trace across the lower part.
    QPainterPath trace;
    trace.moveTo(0, 520);
    for (int x = 0; x <= kSplashSize.width(); x += 20) {
        // The two sines add up to at most 85 either way, so the trace stays between 435 and 605:
        // below the module, which ends at 420, and within the height of 641.
        const double y = 520 - 60 * std::sin(x / 130.0) - 25 * std::sin(x / 47.0);
        trace.lineTo(x, y);
    }
    p.setPen(QPen(QColor(0xff, 0x9f, 0x43, 190), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(trace);

    DrawModule(p, QRectF(520, 90, 210, 330));
    DrawThermometer(p, QPointF(90, 250), 7.0);

    p.setPen(Qt::white);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(72);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QPointF(150, 200), QStringLiteral("KT52-M"));
    QFont subtitle = SongTi(24);
    // The pixel size replaces the 24 points, so the text fits its place on the picture whatever
    // the screen's resolution.
    subtitle.setPixelSize(30);
    p.setFont(subtitle);
    p.drawText(QPointF(152, 250), QStringLiteral("温度变送模块调试软件"));
    subtitle.setPixelSize(18);
    p.setFont(subtitle);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(QPointF(152, 285), QStringLiteral("Modbus RTU · 两路热电阻测温"));
    return image;
}
