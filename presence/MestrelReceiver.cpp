// The friends list of the main window: the list file, the receive pass and the site buttons.

#include "app/UnitMestrel.h"

#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"
#include "presence/SiteRefresh.h"
#include "presence/SitesList.h"
#include "platform/Text8.h"
#include "presence/UnitAddSite.h"

#include <QFile>
#include <QSpinBox>
#include <QTreeWidget>

namespace {

// Each row carries an identity that never changes and never returns, so a fetch that comes back
// late finds its own row (or none, when the row was removed) whatever moved meanwhile; and the
// Site exactly as read or typed, byte for byte.
constexpr int RowIdRole = Qt::UserRole;
constexpr int SiteBytesRole = Qt::UserRole + 1;

enum Column { SiteColumn = 0, NicknameColumn = 1, StatusColumn = 2 };

const QString SitesFileName = QStringLiteral("SitesList.txt");

QTreeWidgetItem *appendRow(QTreeWidget *list, quint64 id, const std::string &site,
                           const QString &nickname, const QString &status)
{
    auto *item = new QTreeWidgetItem(QStringList{fromText8(site), nickname, status});
    item->setData(SiteColumn, RowIdRole, QVariant::fromValue<quint64>(id));
    item->setData(SiteColumn, SiteBytesRole,
                  QByteArray(site.data(), static_cast<qsizetype>(site.size())));
    list->addTopLevelItem(item);
    return item;
}

std::string siteOf(const QTreeWidgetItem *item)
{
    const QVariant bytes = item->data(SiteColumn, SiteBytesRole);
    if (bytes.isValid()) {
        const QByteArray b = bytes.toByteArray();
        return std::string(b.constData(), static_cast<size_t>(b.size()));
    }
    return toText8(item->text(SiteColumn));
}

QTreeWidgetItem *findRow(QTreeWidget *list, quint64 id)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        if (item->data(SiteColumn, RowIdRole).value<quint64>() == id)
            return item;
    }
    return nullptr;
}

void showUpdate(QTreeWidgetItem *item, const PresenceView &update)
{
    item->setText(NicknameColumn, fromText8(update.nickname));
    item->setText(StatusColumn, fromText8(update.addressWithPort));
}

std::string fileNameOf(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

void TFormMestrel::LoadSitesList()
{
    std::vector<std::string> lines;
    auto addRows = [&]() {
        for (const auto &line : lines)
            appendRow(ListViewSites, NextRowId++, line, QStringLiteral("?"), QStringLiteral("?"));
    };
    try {
        SitesList::read(fileNameOf(localPath(SitesFileName)), lines);
    } catch (...) {
        addRows(); // what was read before the failure stays
        throw;
    }
    addRows();
}

void TFormMestrel::SaveSitesList()
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(ListViewSites->topLevelItemCount()));
    for (int i = 0; i < ListViewSites->topLevelItemCount(); ++i)
        lines.push_back(siteOf(ListViewSites->topLevelItem(i)));
    SitesList::write(fileNameOf(localPath(SitesFileName)), lines);
}

std::string TFormMestrel::GetSitePage(const std::string &url)
{
    return Presence::fetchResult(HttpClient::fetch(url));
}

void TFormMestrel::RefreshSites()
{
    // A pass under way already covers every row; a second one would only fetch them twice.
    if (RefreshRunning)
        return;
    RefreshRunning = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{RefreshRunning};

    std::vector<SiteRefresh::Job> jobs;
    jobs.reserve(static_cast<size_t>(ListViewSites->topLevelItemCount()));
    for (int i = 0; i < ListViewSites->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ListViewSites->topLevelItem(i);
        if (!item->data(SiteColumn, RowIdRole).isValid())
            item->setData(SiteColumn, RowIdRole, QVariant::fromValue<quint64>(NextRowId++));
        jobs.push_back({item->data(SiteColumn, RowIdRole).value<quint64>(), siteOf(item)});
    }

    const HttpLimits limits = SiteRefresh::limitsForInterval(JvSpinEditRefreshRec->value() * 1000);
    SiteRefresh::run(
        jobs, SiteRefresh::MaxAtOnce,
        [limits](const std::string &site) { return SiteRefresh::fetchPage(site, limits); },
        [this](uint64_t rowId, const PresenceView &update) {
            if (QTreeWidgetItem *item = findRow(ListViewSites, rowId))
                showUpdate(item, update);
        });
}

void TFormMestrel::Receiver()
{
    // A tick that comes while the previous pass still waits for its last friends is skipped.
    if (RefreshRunning)
        return;
    RefreshSites();
    ReceiveElapsed = 0;
}

void TFormMestrel::ButtonAddSiteClick()
{
    if (FormAddSite)
        FormAddSite->exec();
}

void TFormMestrel::ButtonRemoveClick()
{
    const int index = ItemIndex();
    if (index < 0) {
        Dialogs::plain(this, QStringLiteral("Please select an site to detete"));
        return;
    }
    delete ListViewSites->takeTopLevelItem(index);
    ListViewSites->clearSelection();
}

void TFormMestrel::AddSiteAndFetch(const QString &url)
{
    const std::string site = toText8(url);
    const quint64 id = NextRowId++;
    appendRow(ListViewSites, id, site, QString(), QString());
    // A failed fetch gives "ERROR", which holds neither marker: both columns stay empty.
    const PresenceView update = SplitPresenceRecord(GetSitePage(site));
    if (QTreeWidgetItem *item = findRow(ListViewSites, id))
        showUpdate(item, update);
}
