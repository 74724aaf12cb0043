#include "presence/FriendTips.h"

#include "platform/HttpClient.h"
#include "platform/Text8.h"
#include "presence/CallLauncher.h"
#include "presence/FetchResult.h"
#include "presence/FriendFreshness.h"
#include "presence/PresenceRecord.h"

#include <algorithm>

namespace FriendTips {

QString toolTip(const Friend &row, const QDateTime &nowUtc)
{
    // Why the row cannot be read first; then the full address: the Site column may show it cut
    // in the middle.
    QStringList lines;
    if (row.mark == Friend::Mark::CannotRead)
        lines << cannotReadLine(row);
    if (!row.site.empty())
        lines << fromText8(row.site);
    return (lines + freshnessLines(row, nowUtc) + toolTipLines(row, nowUtc)).join(QLatin1Char('\n'));
}

QString accessibleText(const Friend &row)
{
    QString state = markWords(row.mark);
    if (row.mark == Friend::Mark::CannotRead && row.stale)
        state += QStringLiteral(", ") + markWords(Friend::Mark::Stale);
    return row.nickname.empty() ? state : fromText8(row.nickname) + QStringLiteral(", ") + state;
}

QString accessibleDescription(const Friend &row)
{
    if (row.mark != Friend::Mark::CannotRead)
        return {};
    return cannotReadLine(row) + QStringLiteral(" (") + fromText8(row.lastReason) + QLatin1Char(')');
}

QString clockText(const QDateTime &utc, const QDateTime &nowUtc)
{
    const QDateTime local = utc.toLocalTime();
    if (local.date() == nowUtc.toLocalTime().date())
        return local.toString(QStringLiteral("HH:mm:ss"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QStringList toolTipLines(const Friend &row, const QDateTime &nowUtc)
{
    switch (row.lastOutcome) {
    case Friend::Outcome::NotFetched:
        return {QStringLiteral("not read yet")};
    case Friend::Outcome::Answered:
        return {QStringLiteral("read at ") + clockText(row.lastFetched, nowUtc)};
    case Friend::Outcome::Failed: {
        QStringList lines{fromText8(row.lastReason) + QStringLiteral(" at ") + clockText(row.lastFetched, nowUtc)};
        if (row.lastAnswered.isValid())
            lines << QStringLiteral("last read at ") + clockText(row.lastAnswered, nowUtc);
        if (row.nextTry.isValid()) {
            const QString failed = row.failuresInARow == 1
                ? QStringLiteral("failed once")
                : QStringLiteral("failed %1 times in a row").arg(row.failuresInARow);
            // A wait that is over, for a friend still waiting for a free fetch, says since when.
            const QString when = row.nextTry > nowUtc ? QStringLiteral(": next try after ")
                                                      : QStringLiteral(": to be tried again since ");
            lines << failed + when + clockText(row.nextTry, nowUtc) + QStringLiteral(" (waits ")
                    + spanText(row.waitMs / 1000) + QLatin1Char(')');
        }
        return lines;
    }
    }
    return {};
}

QString cannotReadLine(const Friend &row)
{
    if (row.lastOutcome != Friend::Outcome::Failed)
        return {};
    return QStringLiteral("cannot read: ") + (row.lastWhy.isEmpty() ? QStringLiteral("the read failed") : row.lastWhy);
}

QString failureWords(const HttpResult &result)
{
    if (result.ok)
        return QStringLiteral("the page holds only the word \"%1\", not a presence record")
            .arg(QLatin1String(Presence::FetchFailed));
    switch (result.failure) {
    case TransferFailure::HttpStatus:
        if (result.status == 404 || result.status == 410)
            return QStringLiteral("the web server has no file at this address: not published there yet, or the address is wrong");
        if (result.status == 401 || result.status == 403)
            return QStringLiteral("the web server lets nobody read the file at this address");
        if (result.status >= 500)
            return QStringLiteral("the web server failed to send the file: try again later");
        return QStringLiteral("the web server refused to send the file");
    case TransferFailure::Redirect:
        if (!result.location.empty())
            return QStringLiteral("the web server sends readers on to %1: ask your friend whether that is his address now")
                .arg(QString::fromLatin1(result.location));
        return QStringLiteral("the web server sends readers elsewhere: ask your friend for his address now");
    case TransferFailure::HostNotFound:
        return QStringLiteral("the host name is not known: check the address for a typo (and this computer's connection)");
    case TransferFailure::Refused:
        return QStringLiteral("nothing answers at this host and port: the address may be wrong, or the web server down");
    case TransferFailure::Unreachable:
        return QStringLiteral("the web server cannot be reached from here");
    case TransferFailure::NoAnswer:
        return QStringLiteral("the web server does not answer");
    case TransferFailure::Broken:
        return QStringLiteral("the web server broke off the connection");
    case TransferFailure::Tls:
        // The client's reason for a certificate it would not take begins so.
        if (result.reason.starts_with("certificate not accepted"))
            return QStringLiteral("this computer does not trust the web server's certificate "
                                  "(made by the server itself, expired, or for another name)");
        return QStringLiteral("no secure connection could be made: the web server may offer http:// only, not https://");
    case TransferFailure::TooLarge:
        return QStringLiteral("the page is far too large to be a presence file");
    case TransferFailure::Setup:
        return QStringLiteral("this is not an address that can be read: it must be an http:// or https:// address");
    case TransferFailure::Protocol:
        return QStringLiteral("the web server's answer could not be understood");
    case TransferFailure::Cancelled:
        return QStringLiteral("the read was stopped before it ended");
    default:
        return QStringLiteral("the read failed");
    }
}

QString markWords(Friend::Mark mark)
{
    switch (mark) {
    case Friend::Mark::NeverRead: return QStringLiteral("never read");
    case Friend::Mark::Callable: return QStringLiteral("online");
    case Friend::Mark::Offline: return QStringLiteral("offline");
    case Friend::Mark::Stale: return QStringLiteral("stale");
    case Friend::Mark::CannotRead: return QStringLiteral("cannot read");
    }
    return {};
}

QString spanText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 2 * 86400)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 days").arg(seconds / 86400);
}

QStringList freshnessLines(const Friend &row, const QDateTime &now)
{
    QStringList lines;
    const QDateTime &since = FriendFreshness::recordSince(row);
    if (row.mark == Friend::Mark::Stale) {
        lines << QStringLiteral("stale: no new record for %1;").arg(spanText(since.secsTo(now)))
              << QStringLiteral("the friend's program stopped publishing without going offline")
              << QStringLiteral("(a crash, a lost connection), so the address may no longer answer");
    } else if (row.mark == Friend::Mark::CannotRead) {
        // What the row still shows is its last record read; a row never read has none (its
        // first line and the fetch's own say why).
        if (row.stale)
            lines << QStringLiteral("stale: no new record for %1, as the reads fail;").arg(spanText(since.secsTo(now)))
                  << QStringLiteral("the address last read may no longer answer");
        else if (row.lastAnswered.isValid())
            lines << QStringLiteral("last record read: ")
                    + markWords(CallLauncher::isCallable(row.status) ? Friend::Mark::Callable : Friend::Mark::Offline);
    } else if (row.mark == Friend::Mark::Offline && row.status.empty() && row.nickname.empty()) {
        // A page was read, but it is not a presence record (a host's own page, say): the row
        // is blanked as such a page blanks it, and says why.
        lines << QStringLiteral("offline: the page read holds no presence record")
              << QStringLiteral("(no line \"%1...%2...%3\")")
                     .arg(QLatin1String(Presence::AddressTag), QLatin1String(Presence::NickNameTag),
                          QLatin1String(Presence::Terminator));
    } else if (row.lastOutcome != Friend::Outcome::NotFetched) {
        // A row not fetched yet says so in the fetch's own line.
        lines << markWords(row.mark);
    }
    if (row.published.isValid())
        lines << QStringLiteral("published %1 ago").arg(spanText(row.published.secsTo(now)));
    return lines;
}

} // namespace FriendTips
