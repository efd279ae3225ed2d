#include "Layout.h"

#include <QPushButton>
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

QPushButton *NamedButton(QWidget *parent, const char *name, const char *caption)
{
    auto *button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    // The Song face draws some glyphs wider than the font's metrics say: a
    // little room, so a layout that is short of width does not clip the caption.
    button->setMinimumWidth(button->sizeHint().width() + 2 * button->fontMetrics().averageCharWidth());
    return button;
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
