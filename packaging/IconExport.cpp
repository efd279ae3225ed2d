// Build step: writes the window icon as hicolor theme files, so the launcher
// shows the same picture as the window.
//   kt52_icon_export DIR NAME SIZE...
// gives DIR/SIZExSIZE/apps/NAME.png for each SIZE and DIR/scalable/apps/NAME.svg.

#include "Brand.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

namespace {

bool Fail(const QString &message)
{
    std::fprintf(stderr, "kt52_icon_export: %s\n", qPrintable(message));
    return false;
}

bool WritePng(const QDir &root, const QString &name, int size)
{
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    if (!root.mkpath(folder))
        return Fail(QStringLiteral("cannot create %1").arg(root.filePath(folder)));
    const QString path = root.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return MakeIconImage(size).save(path, "PNG") || Fail(QStringLiteral("cannot write %1").arg(path));
}

bool WriteSvg(const QDir &root, const QString &name)
{
    if (!root.mkpath(QStringLiteral("scalable/apps")))
        return Fail(QStringLiteral("cannot create %1").arg(root.filePath(QStringLiteral("scalable/apps"))));
    const QString path = root.filePath(QStringLiteral("scalable/apps/") + name + QStringLiteral(".svg"));
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setTitle(name);
    // One user unit per grid pixel; 96 dpi keeps the nominal size at 24 pixels.
    svg.setResolution(96);
    svg.setSize(QSize(IconDesignSize, IconDesignSize));
    svg.setViewBox(QRect(0, 0, IconDesignSize, IconDesignSize));
    QPainter p;
    if (!p.begin(&svg))
        return Fail(QStringLiteral("cannot write %1").arg(path));
    PaintIcon(p);
    return p.end() || Fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: kt52_icon_export DIR NAME SIZE...\n", stderr);
        return 2;
    }
    const QDir root(args[1]);
    const QString &name = args[2];
    bool ok = WriteSvg(root, name);
    for (const QString &sizeText : args.mid(3)) {
        bool isNumber = false;
        const int size = sizeText.toInt(&isNumber);
        if (!isNumber || size < 1 || size > 1024) {
            Fail(QStringLiteral("size %1 is not a number of pixels from 1 to 1024").arg(sizeText));
            return 2;
        }
        ok = WritePng(root, name, size) && ok;
    }
    return ok ? 0 : 1;
}
