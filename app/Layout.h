#pragma once
// Window geometry and fonts shared by the two windows. Layouts are drawn in
// twips (1/1440 inch); at 96 dpi one pixel is 15 twips.

#include <QFont>
#include <QRect>

class QPushButton;
class QWidget;

constexpr int TwipsPerPixel = 15;

constexpr int FromTwips(int twips)
{
    return twips / TwipsPerPixel;
}

// (left, top, width, height) in twips.
constexpr QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(FromTwips(left), FromTwips(top), FromTwips(width), FromTwips(height));
}

// The layouts name "宋体"; RegisterFontSubstitutes maps it onto the installed
// Song-style CJK fonts.
QFont SongTi(double pointSize);
void RegisterFontSubstitutes();

// A button of a laid-out window (the trend, the assistant) that Enter does not press.
QPushButton *NamedButton(QWidget *parent, const char *name, const char *caption);

// Places a top-level window in the middle of its screen's available area.
void CenterOnScreen(QWidget *window);
