/*
 * Turns the difference between two passes over the friends list into notices. afterPass judges
 * each row with CallLauncher::isCallable, compares the answer by id with the one kept from the
 * call before, and then keeps the new answers instead. Up to MaxNotices changes get a notice
 * apiece; more are summed up in one.
 */
#include "presence/FriendNotices.h"

#include "platform/Text8.h"
#include "presence/CallLauncher.h"

#include <QStringList>

namespace {

QString oneLine(const QString &text, int maxLength)
{
    QString line;
    for (const QChar c : text)
        line += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    line = line.simplified();
    // The ellipsis takes the last place: with a limit of 64, a longer text becomes 63 characters
    // and the ellipsis.
    if (line.size() > maxLength)
        line = line.left(maxLength - 1) + QChar(0x2026);
    return line;
}

QString countOf(qsizetype count, const char *one, const char *many)
{
    return count == 1 ? QString::fromLatin1(one) : QStringLiteral("%1 %2").arg(count).arg(QLatin1String(many));
}

} // namespace

QString FriendNotices::nameOf(const Friend &row)
{
    const QString name = oneLine(fromText8(row.nickname), MaxNameLength);
    return name.isEmpty() ? QStringLiteral("A friend") : name;
}

std::vector<FriendNotices::Notice> FriendNotices::afterPass(const FriendsList &list)
{
    // Built afresh from the rows present, so the ids of removed friends drop out.
    QHash<Friend::Id, bool> now;
    now.reserve(list.size());
    std::vector<const Friend *> cameOnline;
    std::vector<const Friend *> wentOffline;
    for (int row = 0; row < list.size(); ++row) {
        const Friend &f = list.at(row);
        const bool callable = CallLauncher::isCallable(f.status);
        now.insert(f.id, callable);
        const auto before = Callable.constFind(f.id);
        if (before == Callable.constEnd() || *before == callable)
            continue;
        (callable ? cameOnline : wentOffline).push_back(&f);
    }
    // Kept before Enabled is looked at, so changes made while notices are off are not told late
    // when they are turned on again.
    Callable = std::move(now);

    std::vector<Notice> notices;
    if (!Enabled)
        return notices;
    // Both groups count together: two online and two offline make 4, over the limit of 3, and give
    // "2 friends are online, 2 went offline".
    if (cameOnline.size() + wentOffline.size() <= MaxNotices) {
        for (const Friend *f : cameOnline)
            notices.push_back({nameOf(*f) + QStringLiteral(" is online"), oneLine(fromText8(f->site), 200),
                               QStringLiteral("presence.online")});
        for (const Friend *f : wentOffline)
            notices.push_back({nameOf(*f) + QStringLiteral(" went offline"), oneLine(fromText8(f->site), 200),
                               QStringLiteral("presence.offline")});
        return notices;
    }
    QStringList parts;
    QStringList names;
    if (!cameOnline.empty())
        parts << countOf(cameOnline.size(), "1 friend is online", "friends are online");
    if (!wentOffline.empty())
        parts << countOf(wentOffline.size(), "1 went offline", "went offline");
    for (const auto *group : {&cameOnline, &wentOffline})
        for (const Friend *f : *group)
            names << nameOf(*f);
    notices.push_back({parts.join(QStringLiteral(", ")), oneLine(names.join(QStringLiteral(", ")), 300),
                       QStringLiteral("presence")});
    return notices;
}
