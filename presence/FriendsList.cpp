#include "presence/FriendsList.h"

#include "platform/FileError.h"
#include "platform/PngIcon.h"
#include "platform/Text8.h"
#include "presence/CallLauncher.h"
#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"
#include "presence/SitesList.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

const char *const Unknown = "?";

// The fetch result of a reply: its body, or "ERROR" after any failure.
const std::string &pageOf(const HttpResult &result)
{
    static const std::string failed = Presence::FetchFailed;
    return result.ok ? result.body : failed;
}

} // namespace

FriendsList::FriendsList(QObject *parent) : QAbstractTableModel(parent)
{
    // The marks live in this static library's resources, which are registered by hand.
    Q_INIT_RESOURCE(marks);
}

int FriendsList::rowCount(const QModelIndex &parent) const
{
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
    case Qt::AccessibleTextRole: {
        // The mark's state in words beside the nickname, for a screen reader, and the greying
        // of a row that cannot be read and whose last record is stale.
        if (index.column() != NicknameColumn)
            return {};
        QString state = markWords(row.mark);
        if (row.mark == Friend::Mark::CannotRead && row.stale)
            state += QStringLiteral(", ") + markWords(Friend::Mark::Stale);
        return row.nickname.empty() ? state : fromText8(row.nickname) + QStringLiteral(", ") + state;
    }
    case Qt::AccessibleDescriptionRole:
        // Why the row cannot be read, in every cell: a screen reader says it after the cell.
        if (row.mark != Friend::Mark::CannotRead)
            return {};
        return cannotReadLine(row) + QStringLiteral(" (") + fromText8(row.lastReason) + QLatin1Char(')');
    case Qt::ToolTipRole: {
        // Why the row cannot be read first; then the full address: the Site column may show it
        // cut in the middle.
        QStringList lines;
        if (row.mark == Friend::Mark::CannotRead)
            lines << cannotReadLine(row);
        if (!row.site.empty())
            lines << fromText8(row.site);
        return (lines + freshnessLines(row, now()) + toolTipLines(row, now())).join(QLatin1Char('\n'));
    }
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
    beginInsertRows({}, row, row);
    Friend added;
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
    Positions.remove(at(row).id);
    Rows.erase(Rows.begin() + row);
    for (int i = row; i < size(); ++i)
        Positions[at(i).id] = i;
    endRemoveRows();
    return true;
}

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
    judged.mark = markAt(judged, at, StaleAfterSeconds);
    judged.stale = staleAt(judged, at, StaleAfterSeconds);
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
            fetched.lastReason = "the page reads only \"ERROR\"";
        else if (!result.reason.empty())
            fetched.lastReason = result.reason;
        else
            fetched.lastReason = result.error.empty() ? std::string("the read failed") : result.error;
        fetched.lastWhy = failureWords(result);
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

QString FriendsList::clockText(const QDateTime &utc, const QDateTime &nowUtc)
{
    const QDateTime local = utc.toLocalTime();
    if (local.date() == nowUtc.toLocalTime().date())
        return local.toString(QStringLiteral("HH:mm:ss"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QStringList FriendsList::toolTipLines(const Friend &row, const QDateTime &nowUtc)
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

QString FriendsList::cannotReadLine(const Friend &row)
{
    if (row.lastOutcome != Friend::Outcome::Failed)
        return {};
    return QStringLiteral("cannot read: ") + (row.lastWhy.isEmpty() ? QStringLiteral("the read failed") : row.lastWhy);
}

QString FriendsList::failureWords(const HttpResult &result)
{
    if (result.ok)
        return QStringLiteral("the page holds only the word \"ERROR\", not a presence record");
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

bool FriendsList::applyRefresh(Id id, const HttpResult &result)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    const std::string &page = pageOf(result);
    const bool answered = page != Presence::FetchFailed;
    const QDateTime at = now();
    noteOutcome(row, result, answered, at);
    const bool changed = answered && writeColumns(row, SplitPresenceRecord(page));
    tellFetched(row, changed, judge(row, at));
    return true;
}

bool FriendsList::applyAdded(Id id, const HttpResult &result)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    const std::string &page = pageOf(result);
    const QDateTime at = now();
    noteOutcome(row, result, page != Presence::FetchFailed, at);
    // "ERROR" holds neither marker, so a failed fetch gives two empty columns.
    const bool changed = writeColumns(row, SplitPresenceRecord(page));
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

void FriendsList::load(const std::string &path, const Reader &read)
{
    std::vector<std::string> lines;
    auto addRows = [&]() {
        if (lines.empty())
            return;
        beginInsertRows({}, size(), size() + static_cast<int>(lines.size()) - 1);
        Rows.reserve(Rows.size() + lines.size());
        Positions.reserve(static_cast<qsizetype>(Rows.size() + lines.size()));
        for (auto &line : lines) {
            Friend loaded;
            loaded.id = NextId++;
            loaded.site = std::move(line);
            loaded.nickname = Unknown;
            loaded.status = Unknown;
            Positions.insert(loaded.id, size());
            Rows.push_back(std::move(loaded));
        }
        endInsertRows();
    };
    try {
        if (read)
            read(path, lines);
        else
            SitesList::read(path, lines);
    } catch (const FileError &e) {
        addRows();
        if (e.code == ENOENT) {
            // The first save creates it.
            State = FileState::Missing;
            throw;
        }
        State = FileState::NotReadWhole;
        throw std::runtime_error(std::string(e.what())
                                 + "; it is left as it is, and the friends list will not be "
                                   "saved over it");
    }
    addRows();
    State = FileState::ReadWhole;
}

bool FriendsList::save(const std::string &path) const
{
    if (State == FileState::NotReadWhole)
        return false;
    SitesList::write(path, sites());
    return true;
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
    for (int row = 0; row < size(); ++row) {
        if (judge(row, at))
            emit dataChanged(index(row, SiteColumn), index(row, StatusColumn),
                             {Qt::DecorationRole, Qt::AccessibleTextRole, Qt::ToolTipRole, Qt::ForegroundRole});
    }
}

Friend::Mark FriendsList::markAt(const Friend &row, const QDateTime &now, int staleAfterSeconds)
{
    if (row.lastOutcome == Friend::Outcome::Failed)
        return Friend::Mark::CannotRead;
    if (!row.lastAnswered.isValid())
        return Friend::Mark::NeverRead;
    if (!CallLauncher::isCallable(row.status))
        return Friend::Mark::Offline;
    return staleAt(row, now, staleAfterSeconds) ? Friend::Mark::Stale : Friend::Mark::Callable;
}

bool FriendsList::staleAt(const Friend &row, const QDateTime &now, int staleAfterSeconds)
{
    if (!row.lastAnswered.isValid() || !CallLauncher::isCallable(row.status))
        return false;
    // Without a publication time, the last read is as fresh as the record is known to be.
    const QDateTime &since = row.published.isValid() ? row.published : row.lastAnswered;
    return since.secsTo(now) > staleAfterSeconds;
}

QString FriendsList::markWords(Friend::Mark mark)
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

QString FriendsList::spanText(qint64 seconds)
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

QStringList FriendsList::freshnessLines(const Friend &row, const QDateTime &now)
{
    QStringList lines;
    const QDateTime &since = row.published.isValid() ? row.published : row.lastAnswered;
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
              << QStringLiteral("(no line \"Ip: ... NickName: ...::\")");
    } else if (row.lastOutcome != Friend::Outcome::NotFetched) {
        // A row not fetched yet says so in the fetch's own line.
        lines << markWords(row.mark);
    }
    if (row.published.isValid())
        lines << QStringLiteral("published %1 ago").arg(spanText(row.published.secsTo(now)));
    return lines;
}
