#pragma once
// Where text crosses between the widgets and the 8-bit core: the local 8-bit encoding.

#include <QString>

#include <string>

inline std::string toText8(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

inline QString fromText8(const std::string &text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
