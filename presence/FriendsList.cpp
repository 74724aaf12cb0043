#include "presence/FriendsList.h"

#include "platform/FileError.h"
#include "platform/Text8.h"
#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"
#include "presence/SitesList.h"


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

FriendsList::FriendsList(QObject *parent) : QAbstractTableModel(parent) {}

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
    if (role == Qt::ToolTipRole)
        return toolTipLines(row, QDateTime::currentDateTimeUtc()).join(QLatin1Char('\n'));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case SiteColumn: return fromText8(row.site);
    case NicknameColumn: return fromText8(row.nickname);
    case StatusColumn: return fromText8(row.status);
    default: return {};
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

void FriendsList::writeColumns(int row, const PresenceView &view)
{
    Friend &changed = Rows[static_cast<size_t>(row)];
    changed.nickname = view.nickname;
    changed.status = view.addressWithPort;
}

void FriendsList::noteOutcome(int row, const HttpResult &result, bool answered)
{
    Friend &fetched = Rows[static_cast<size_t>(row)];
    fetched.lastFetched = QDateTime::currentDateTimeUtc();
    if (answered) {
        fetched.lastOutcome = Friend::Outcome::Answered;
        fetched.lastReason.clear();
        fetched.lastAnswered = fetched.lastFetched;
    } else {
        fetched.lastOutcome = Friend::Outcome::Failed;
        if (result.ok)
            fetched.lastReason = "the page reads only \"ERROR\"";
        else if (!result.reason.empty())
            fetched.lastReason = result.reason;
        else
            fetched.lastReason = result.error.empty() ? std::string("the read failed") : result.error;
    }
}

void FriendsList::tellFetched(int row, bool columnsWritten)
{
    // Every fetch changes the row's tooltip; only a written row changes what it shows.
    QList<int> roles{Qt::ToolTipRole};
    if (columnsWritten)
        roles << Qt::DisplayRole;
    emit dataChanged(index(row, SiteColumn), index(row, StatusColumn), roles);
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
        return lines;
    }
    }
    return {};
}

bool FriendsList::applyRefresh(Id id, const HttpResult &result)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    const std::string &page = pageOf(result);
    const bool answered = page != Presence::FetchFailed;
    noteOutcome(row, result, answered);
    if (answered)
        writeColumns(row, SplitPresenceRecord(page));
    tellFetched(row, answered);
    return true;
}

bool FriendsList::applyAdded(Id id, const HttpResult &result)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    const std::string &page = pageOf(result);
    noteOutcome(row, result, page != Presence::FetchFailed);
    // "ERROR" holds neither marker, so a failed fetch gives two empty columns.
    writeColumns(row, SplitPresenceRecord(page));
    tellFetched(row, true);
    return true;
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
