#pragma once
// The maker's address and the pictures drawn at start (window icon, splash picture).

#include <QIcon>
#include <QImage>
#include <QString>

// Shown on the splash link and, in capitals, in the main window's caption.
inline const QString MakerWebAddress = QStringLiteral("www.quenlor.example");

class QPainter;

// The window icon is drawn on a 24 x 24 grid.
constexpr int IconDesignSize = 24;

// Paints the window icon into the square (0, 0)-(24, 24) of `p`'s coordinates;
// the installed icon files are exported from the same drawing.
void PaintIcon(QPainter &p);

// The window icon as a `size` x `size` colour image.
QImage MakeIconImage(int size);

// Two 24 x 24 images: 8-bit indexed and 32-bit colour.
QIcon MakeWindowIcon();

// 800 x 641 pixels.
QImage MakeSplashPicture();
