// The friends list of the main window: the list file, the receive pass and the site buttons.

#include "app/UnitMestrel.h"

#include "platform/DesktopNotifier.h"
#include "platform/Dialogs.h"
#include "platform/FileError.h"
#include "platform/Text8.h"
#include "presence/SitesList.h"
#include "presence/UnitAddSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSpinBox>
#include <QTreeView>

#include <cerrno>

namespace {

const QString SitesFileName = QString::fromLatin1(SitesList::FileName);

std::string fileNameOf(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

void TFormMestrel::LoadSitesList()
{
    try {
        SitesFile.load(fileNameOf(localPath(SitesFileName)), Sites);
    } catch (const FileError &e) {
        // In a data folder this start has just made no list can be missing by mistake: it starts
        // empty, written at once so the next start finds it (a failure is told by the close).
        if (!Config.dataFolderMade || e.code != ENOENT)
            throw;
        try {
            SaveSitesList();
        } catch (const FileError &) {
        }
    }
}

void TFormMestrel::SaveSitesList()
{
    SitesUnsaved = true;
    SitesFile.save(fileNameOf(localPath(SitesFileName)), Sites);
    SitesUnsaved = false;
}

void TFormMestrel::SaveSitesListAfterChange(bool added)
{
    const QString file = QDir::toNativeSeparators(QFileInfo(localPath(SitesFileName)).absoluteFilePath());
    QString why;
    QString after;
    try {
        if (SitesFile.save(fileNameOf(localPath(SitesFileName)), Sites))
            return;
        why = QStringLiteral("it could not be read whole at start, so it is left as it is");
        after = added ? QStringLiteral("The new row lasts only until Dorvane ends.")
                      : QStringLiteral("The row comes back at the next start.");
    } catch (const FileError &e) {
        why = QString::fromLocal8Bit(FileError::describe(e.code));
        after = QStringLiteral("The list is saved again at the next change and at the close.");
    }
    Dialogs::errorReport(this, QStringLiteral("The friend was %1, but the friends list could not be saved to \"%2\": "
                                              "%3.\n\n%4")
                                   .arg(added ? QStringLiteral("added") : QStringLiteral("removed"), file, why, after));
}

bool TFormMestrel::SaveSitesListOnClose()
{
    try {
        SaveSitesList();
        return true;
    } catch (const FileError &e) {
        const QString file = QDir::toNativeSeparators(QFileInfo(localPath(SitesFileName)).absoluteFilePath());
        const QString text
            = QStringLiteral("The friends list could not be saved to \"%1\": %2.\n\nClose anyway "
                             "without saving it?")
                  .arg(file, QString::fromLocal8Bit(FileError::describe(e.code)));
        return Dialogs::ask(this, Dialogs::appTitle(), text, Dialogs::Icon::Error)
            == Dialogs::Answer::Yes;
    }
}

bool TFormMestrel::RefreshSites(std::function<void()> done)
{
    return Refresh.start(JvSpinEditRefreshRec->value() * 1000, std::move(done));
}

void TFormMestrel::Receiver()
{
    // A pass ends before the next tick is due; a tick that comes while one is still under way
    // (the window's thread was held up) is skipped.
    RefreshSites([this]() { ReceiveElapsed = 0; });
}

void TFormMestrel::ReceivePassFinished()
{
    for (const FriendNotices::Notice &notice : Notices.afterPass(Sites))
        DesktopNotifier::notify(notice.summary, notice.body, notice.category);
}

void TFormMestrel::ButtonAddSiteClick()
{
    addSiteForm().exec();
}

void TFormMestrel::ButtonRemoveClick()
{
    const int index = ItemIndex();
    if (index < 0) {
        Dialogs::plain(this, QStringLiteral("Please select an site to detete"));
        return;
    }
    Sites.remove(index);
    ListViewSites->clearSelection();
    SaveSitesListAfterChange(false);
}

int TFormMestrel::listedRow(const QString &url) const
{
    const std::string site = SitesList::storable(toText8(url));
    for (int row = 0; row < Sites.size(); ++row) {
        if (Sites.at(row).site == site)
            return row;
    }
    return -1;
}

bool TFormMestrel::AddSiteAndFetch(const QString &url)
{
    if (listedRow(url) >= 0)
        return false;
    // The row holds the site as a save and the next start will give it back (a pasted line
    // break cannot survive the list file).
    Refresh.fetchAdded(Sites.append(SitesList::storable(toText8(url)), {}, {}));
    SaveSitesListAfterChange(true);
    return true;
}
