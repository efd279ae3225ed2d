#include "Layout.h"

#include <QScreen>
#include <QWidget>

namespace {
const QString kSongTi = QStringLiteral("宋体");
}

QFont SongTi(double pointSize)
{
    QFont font(kSongTi);
    font.setPointSizeF(pointSize);
    return font;
}

void RegisterFontSubstitutes()
{
    // fonts-arphic-uming first (a Song face), WenQuanYi for glyphs it lacks.
    QFont::insertSubstitutions(kSongTi, {QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                                         QStringLiteral("WenQuanYi Zen Hei")});
}

void CenterOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
