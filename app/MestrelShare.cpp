// Sharing the user's own address with friends: the invitation links that come in (from the
// command line or another start of this installation).

#include "app/UnitMestrel.h"

#include "platform/Dialogs.h"
#include "presence/Invitation.h"
#include "presence/UnitAddSite.h"

#include <QEvent>
#include <QTimer>

QString TFormMestrel::invitationRefused(const std::string &why)
{
    return QStringLiteral("The invitation link was not opened: %1").arg(QString::fromStdString(why));
}

void TFormMestrel::OpenInvitation(const QString &link)
{
    const Invitation::Reading reading = Invitation::read(link.toStdString());
    BringToFront();
    if (!reading.link) {
        Dialogs::errorReport(this, invitationRefused(reading.refusal));
        return;
    }
    bool listed = false;
    for (int row = 0; row < Sites.size() && !listed; ++row)
        listed = Sites.at(row).site == reading.link->url;
    addSiteForm().offer(QString::fromStdString(reading.link->url), QString::fromStdString(reading.link->name), listed);
}

namespace {

// Opens a link once its window has been shown, from the event loop.
class OpenWhenShown : public QObject
{
public:
    OpenWhenShown(TFormMestrel &window, QString link) : QObject(&window), Window(window), Link(std::move(link))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &Window && event->type() == QEvent::Show) {
            Window.removeEventFilter(this);
            QTimer::singleShot(0, &Window, [window = &Window, link = Link]() { window->OpenInvitation(link); });
            deleteLater();
        }
        return false;
    }

private:
    TFormMestrel &Window;
    QString Link;
};

} // namespace

void TFormMestrel::OpenInvitationWhenShown(const QString &link)
{
    if (isVisible()) {
        QTimer::singleShot(0, this, [this, link]() { OpenInvitation(link); });
        return;
    }
    new OpenWhenShown(*this, link);
}
