#pragma once
// The windows' font: "MS Sans Serif" at 8 points (11 pixels), or the nearest sans-serif face
// the system has.

#include <QFont>
#include <QStringList>

inline QFont designFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}
