#pragma once
// A fetch result: the body of a successful reply, byte for byte, or the literal "ERROR" after
// any failure. The address discovery and the friends list both read pages this way; and when a
// page was published, as the friends list and the read-back of the user's own file tell it.

#include "platform/HttpClient.h"

#include <QDateTime>

#include <algorithm>
#include <string>

namespace Presence {

inline constexpr const char *FetchFailed = "ERROR";

// The fetch result of a reply, read in place.
inline const std::string &pageOf(const HttpResult &result)
{
    static const std::string failed = FetchFailed;
    return result.ok ? result.body : failed;
}

// Why a page that reads only FetchFailed is no page, in a reader's words.
inline const std::string &readsOnlyFailed()
{
    static const std::string why = std::string("the page reads only \"") + FetchFailed + '"';
    return why;
}

// When the page was last published, on our clock: its Last-Modified, moved by as much as the
// server's clock (its Date) differs from ours, and never later than `now`. Invalid without one.
inline QDateTime publishedAt(const HttpResult &result, const QDateTime &now)
{
    if (!result.lastModified)
        return {};
    qint64 seconds = result.lastModified->time_since_epoch().count();
    if (result.date)
        seconds += now.toSecsSinceEpoch() - result.date->time_since_epoch().count();
    return QDateTime::fromSecsSinceEpoch(std::min(seconds, now.toSecsSinceEpoch()), Qt::UTC);
}

} // namespace Presence
