#include "presence/FriendsList.h"

#include "platform/PngIcon.h"
#include "platform/Text8.h"
#include "presence/CallLauncher.h"
#include "presence/FetchResult.h"
#include "presence/FriendFreshness.h"
#include "presence/FriendTips.h"
#include "presence/PresenceRecord.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>

namespace {

const char *const Unknown = "?";

} // namespace

FriendsList::FriendsList(QObject *parent) : QAbstractTableModel(parent)
{
    // The marks live in this static library's resources, which are registered by hand.
    Q_INIT_RESOURCE(marks);
}

int FriendsList::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and a cell has no rows below it.
    return parent.isValid() ? 0 : size();
}

int FriendsList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FriendsList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    const Friend &row = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case SiteColumn: return fromText8(row.site);
        case NicknameColumn: return fromText8(row.nickname);
        case StatusColumn: return fromText8(row.status);
        default: return {};
        }
    case Qt::DecorationRole:
        return index.column() == NicknameColumn ? markIcon(row.mark) : QVariant();
    case Qt::AccessibleTextRole:
        // The mark's state in words beside the nickname, for a screen reader, and the greying
        // of a row that cannot be read and whose last record is stale.
        return index.column() == NicknameColumn ? FriendTips::accessibleText(row) : QVariant();
    case Qt::AccessibleDescriptionRole: {
        // Why the row cannot be read, in every cell: a screen reader says it after the cell.
        const QString why = FriendTips::accessibleDescription(row);
        return why.isEmpty() ? QVariant() : why;
    }
    case Qt::ToolTipRole:
        return FriendTips::toolTip(row, now());
    case Qt::ForegroundRole:
        // A stale row is greyed as the palette greys what is out of use, light or dark, and so
        // is one that cannot be read whose last record is as old.
        if (row.stale)
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    default:
        return {};
    }
}

QVariant FriendsList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case SiteColumn: return QStringLiteral("Site");
    case NicknameColumn: return QStringLiteral("Nickname");
    case StatusColumn: return QStringLiteral("Status");
    default: return {};
    }
}

Qt::ItemFlags FriendsList::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int FriendsList::rowOf(Id id) const { return Positions.value(id, -1); }

const Friend *FriendsList::find(Id id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &at(row);
}

FriendsList::Id FriendsList::append(std::string site, std::string nickname, std::string status)
{
    const int row = size();
    // The range is announced before Rows changes, as Qt's models require; for one row its first
    // and last are the same.
    beginInsertRows({}, row, row);
    Friend added;
    // The counter only goes up, so a fetch still under way for a removed row can never land in a
    // newer one.
    added.id = NextId++;
    added.site = std::move(site);
    added.nickname = std::move(nickname);
    added.status = std::move(status);
    Rows.push_back(std::move(added));
    Positions.insert(Rows.back().id, row);
    endInsertRows();
    return Rows.back().id;
}

bool FriendsList::remove(int row)
{
    if (row < 0 || row >= size())
        return false;
    beginRemoveRows({}, row, row);
    // Must come before the erase, while at(row) still is the row being removed.
    Positions.remove(at(row).id);
    Rows.erase(Rows.begin() + row);
    // The rows behind moved up by one: after removing row 1 of four, the former rows 2 and 3 are
    // entered as 1 and 2.
    for (int i = row; i < size(); ++i)
        Positions[at(i).id] = i;
    endRemoveRows();
    return true;
}

// Does not check `row`; the callers take it from rowOf and have turned away -1.
bool FriendsList::writeColumns(int row, const PresenceView &view)
{
    Friend &written = Rows[static_cast<size_t>(row)];
    if (written.nickname == view.nickname && written.status == view.addressWithPort)
        return false;
    written.nickname = view.nickname;
    written.status = view.addressWithPort;
    return true;
}

bool FriendsList::judge(int row, const QDateTime &at)
{
    Friend &judged = Rows[static_cast<size_t>(row)];
    const Friend::Mark before = judged.mark;
    const bool staleBefore = judged.stale;
    judged.mark = FriendFreshness::markAt(judged, at, StaleAfterSeconds);
    judged.stale = FriendFreshness::staleAt(judged, at, StaleAfterSeconds);
    return judged.mark != before || judged.stale != staleBefore;
}

void FriendsList::noteOutcome(int row, const HttpResult &result, bool answered, const QDateTime &at)
{
    Friend &fetched = Rows[static_cast<size_t>(row)];
    fetched.lastFetched = at;
    // The wait before the next try after a failure is the receive pass's to set.
    fetched.nextTry = QDateTime();
    fetched.waitMs = 0;
    if (answered) {
        fetched.lastOutcome = Friend::Outcome::Answered;
        fetched.failuresInARow = 0;
        fetched.lastReason.clear();
        fetched.lastWhy.clear();
        fetched.lastAnswered = fetched.lastFetched;
        fetched.published = Presence::publishedAt(result, fetched.lastAnswered);
    } else {
        fetched.lastOutcome = Friend::Outcome::Failed;
        ++fetched.failuresInARow;
        if (result.ok)
            fetched.lastReason = Presence::readsOnlyFailed();
        else if (!result.reason.empty())
            fetched.lastReason = result.reason;
        else
            fetched.lastReason = result.error.empty() ? std::string("the read failed") : result.error;
        fetched.lastWhy = FriendTips::failureWords(result);
    }
}

void FriendsList::tellFetched(int row, bool columnsChanged, bool marked)
{
    // A fetch that changes nothing a view shows tells it nothing, so a pass over friends whose
    // records stay the same paints nothing. The tooltip ("read at ...") is read when it is shown.
    if (!columnsChanged && !marked)
        return;
    static const QList<int> columnRoles{Qt::ToolTipRole, Qt::DisplayRole};
    static const QList<int> markRoles{Qt::ToolTipRole, Qt::DecorationRole, Qt::AccessibleTextRole,
                                      Qt::AccessibleDescriptionRole, Qt::ForegroundRole};
    static const QList<int> bothRoles = columnRoles + markRoles.mid(1);
    emit dataChanged(index(row, SiteColumn), index(row, StatusColumn),
                     columnsChanged && marked ? bothRoles : columnsChanged ? columnRoles : markRoles);
}

bool FriendsList::applyRefresh(Id id, const HttpResult &result)
{
    return applyFetch(id, result, true);
}

bool FriendsList::applyAdded(Id id, const HttpResult &result)
{
    return applyFetch(id, result, false);
}

bool FriendsList::applyFetch(Id id, const HttpResult &result, bool keptAfterFailure)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    const PresenceReading read = ReadPresenceRecord(result);
    const QDateTime at = now();
    noteOutcome(row, result, read.answered, at);
    // A failed fetch reads as two empty columns.
    const bool changed = (read.answered || !keptAfterFailure) && writeColumns(row, read.view);
    tellFetched(row, changed, judge(row, at));
    return true;
}

bool FriendsList::setNextTry(Id id, const QDateTime &when, qint64 waitMs)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    Friend &failing = Rows[static_cast<size_t>(row)];
    failing.nextTry = when;
    failing.waitMs = waitMs;
    return true;
}

void FriendsList::judgeAgain(Id id)
{
    // Time alone turns a callable record stale, whether the row's last fetch worked or not.
    const int row = rowOf(id);
    if (row < 0 || at(row).stale || !CallLauncher::isCallable(at(row).status))
        return;
    tellFetched(row, false, judge(row, now()));
}

void FriendsList::appendNotRead(std::vector<std::string> sites)
{
    if (sites.empty())
        return;
    beginInsertRows({}, size(), size() + static_cast<int>(sites.size()) - 1);
    Rows.reserve(Rows.size() + sites.size());
    Positions.reserve(static_cast<qsizetype>(Rows.size() + sites.size()));
    for (auto &site : sites) {
        Friend loaded;
        loaded.id = NextId++;
        loaded.site = std::move(site);
        loaded.nickname = Unknown;
        loaded.status = Unknown;
        Positions.insert(loaded.id, size());
        Rows.push_back(std::move(loaded));
    }
    endInsertRows();
}

std::vector<std::string> FriendsList::sites() const
{
    std::vector<std::string> all;
    all.reserve(Rows.size());
    for (const Friend &row : Rows)
        all.push_back(row.site);
    return all;
}

void FriendsList::setClock(Clock clock)
{
    Now = std::move(clock);
}

QDateTime FriendsList::now() const
{
    return Now ? Now() : QDateTime::currentDateTimeUtc();
}

void FriendsList::setStaleAfter(int seconds)
{
    if (seconds == StaleAfterSeconds)
        return;
    StaleAfterSeconds = seconds;
    const QDateTime at = now();
    // No fetch is made: the times already noted are measured against the new limit, and views hear
    // only of rows whose mark changed.
    for (int row = 0; row < size(); ++row) {
        if (judge(row, at))
            emit dataChanged(index(row, SiteColumn), index(row, StatusColumn),
                             {Qt::DecorationRole, Qt::AccessibleTextRole, Qt::ToolTipRole, Qt::ForegroundRole});
    }
}

QVariant FriendsList::markIcon(Friend::Mark mark)
{
    static const QIcon icons[] = {
        pngIcon(QStringLiteral(":/marks/mark-neverread.png")),
        pngIcon(QStringLiteral(":/marks/mark-callable.png")),
        pngIcon(QStringLiteral(":/marks/mark-offline.png")),
        pngIcon(QStringLiteral(":/marks/mark-stale.png")),
        pngIcon(QStringLiteral(":/marks/mark-cannotread.png")),
    };
    return icons[static_cast<int>(mark)];
}

