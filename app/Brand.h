#pragma once
// The maker's address and the pictures drawn at start (window icon, splash picture).

#include <QIcon>
#include <QImage>
#include <QString>

// Shown on the splash link and, in capitals, in the main window's caption.
inline const QString MakerWebAddress = QStringLiteral("www.quenlor.example");

// Two 24 x 24 images: 8-bit indexed and 32-bit colour.
QIcon MakeWindowIcon();

// 800 x 641 pixels.
QImage MakeSplashPicture();
