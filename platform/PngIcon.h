#pragma once
// A picture of the program's own resources as an icon, read by Qt's own PNG reader alone. An
// icon made from a file name, or a reader left to find the format, asks every image plugin
// whether it reads the file, which loads the GIF, ICO and JPEG plugins and libjpeg with them:
// milliseconds and some hundred kilobytes on the way to the window's first show. As an icon made
// from a file name does, a screen of more device pixels than pixels also takes the "@2x" (up to
// "@9x") picture beside the file, when there is one.

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QString>
#include <QtMath>

#include <algorithm>

inline QPixmap pngPicture(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read()); // "@2x" in the name: two device pixels a pixel
}

inline QIcon pngIcon(const QString &path)
{
    QIcon icon(pngPicture(path));
    const qreal ratio = !qGuiApp || !qEnvironmentVariableIsEmpty("QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING")
                            ? 1.0
                            : qGuiApp->devicePixelRatio();
    qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        dot = path.size();
    for (int n = std::min(qCeil(ratio), 9); n > 1; --n) {
        QString larger = path;
        larger.insert(dot, QStringLiteral("@%1x").arg(n));
        if (QFile::exists(larger)) {
            icon.addPixmap(pngPicture(larger));
            break;
        }
    }
    return icon;
}
