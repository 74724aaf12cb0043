#include "presence/UnitAddSite.h"

#include "app/UnitMestrel.h"
#include "platform/DesignFont.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "presence/Invitation.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

TFormAddSite::TFormAddSite(TFormMestrel &mestrel) : QDialog(&mestrel), FormMestrel(mestrel)
{
    setObjectName(QStringLiteral("FormAddSite"));
    setWindowTitle(QStringLiteral("Add Site (user)"));
    setFont(designFont());
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);

    auto *layout = new QVBoxLayout(this);
    LabelInvitation = new QLabel(this);
    LabelInvitation->setObjectName(QStringLiteral("LabelInvitation"));
    // A friend's nickname is his text, never markup.
    LabelInvitation->setTextFormat(Qt::PlainText);
    LabelInvitation->hide();
    EditUrl = new QLineEdit(this);
    EditUrl->setObjectName(QStringLiteral("EditUrl"));
    EditUrl->setMinimumWidth(265);
    LabelUrl = new QLabel(QStringLiteral("Url : ex : http://www.example.com/rozezizud/ZoziRuva.txt"),
                          this);
    LabelUrl->setObjectName(QStringLiteral("LabelUrl"));
    LabelUrl->setBuddy(EditUrl);
    EditUrl->setAccessibleName(QStringLiteral("Url"));
    EditUrl->setAccessibleDescription(LabelUrl->text());
    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    // Enter in the address field clicks Ok.
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    layout->addWidget(LabelInvitation);
    layout->addWidget(LabelUrl);
    layout->addWidget(EditUrl);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ButtonOk);
    buttons->addStretch(1);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    setTabOrder(EditUrl, ButtonOk);
    setTabOrder(ButtonOk, ButtonCancel);

    fitSize();

    ErrorReport::bind(ButtonOk, &QPushButton::clicked, this, &TFormAddSite::ButtonOkClick);
    ErrorReport::bind(ButtonCancel, &QPushButton::clicked, this, &TFormAddSite::ButtonCancelClick);
}

void TFormAddSite::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The window system also sends show events, as when a minimised window is restored; those must
    // not move the dialog or take the focus.
    if (event->spontaneous())
        return;
    // Centred on the desktop, with the typed address ready to change.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    EditUrl->setFocus();
}

void TFormAddSite::ButtonOkClick()
{
    // An Ok that reaches the dialog after it has closed (the second click of a double click)
    // adds nothing.
    if (!isVisible())
        return;
    if (EditUrl->text().isEmpty()) {
        Dialogs::plain(this, QStringLiteral("Please add an Url (User)"));
        return;
    }
    QString url = EditUrl->text();
    // An invitation link pasted here adds the address it holds, as opening it would.
    if (Invitation::isLink(url.toStdString())) {
        const Invitation::Reading reading = Invitation::read(url.toStdString());
        if (!reading.link) {
            Dialogs::errorReport(this, TFormMestrel::invitationRefused(reading.refusal));
            return;
        }
        url = QString::fromStdString(reading.link->url);
    }
    // A friend is listed once: the dialog stays open, to change the address or cancel.
    if (!FormMestrel.AddSiteAndFetch(url)) {
        Dialogs::plain(this, listedMessage());
        EditUrl->setFocus();
        return;
    }
    accept();
}

QString TFormAddSite::listedMessage()
{
    return QStringLiteral("This address is in your friends list already; it is not added again.");
}

void TFormAddSite::ButtonCancelClick() { reject(); }

QString TFormAddSite::invitationText(const QString &name, bool listed)
{
    if (listed) {
        return name.isEmpty() ? QStringLiteral("An invitation. It is in your list already.")
                              : QStringLiteral("An invitation from %1. It is in your list already.").arg(name);
    }
    return name.isEmpty() ? QStringLiteral("An invitation: Ok adds this address to your friends list.")
                          : QStringLiteral("An invitation from %1: Ok adds this address to your friends list.").arg(name);
}

void TFormAddSite::offer(const QString &url, const QString &name, bool listed)
{
    EditUrl->setText(url);
    LabelInvitation->setText(invitationText(name, listed));
    LabelInvitation->show();
    // Read by a screen reader with the dialog and the address.
    setAccessibleDescription(LabelInvitation->text());
    EditUrl->setAccessibleDescription(LabelInvitation->text() + QLatin1Char(' ') + LabelUrl->text());
    fitSize();
    // Modality takes effect only when a window is shown, so it is set before show() and left alone
    // on a dialog already open.
    if (!isVisible()) {
        setWindowModality(Qt::ApplicationModal);
        show();
    }
    raise();
    activateWindow();
    EditUrl->setFocus();
}

// accept(), reject() and the title bar's close button all end here, so the reset is needed in one
// place only. The address itself stays in the field.
void TFormAddSite::done(int result)
{
    QDialog::done(result);
    // The next opening from the button is the plain dialog again.
    LabelInvitation->hide();
    LabelInvitation->clear();
    setAccessibleDescription(QString());
    EditUrl->setAccessibleDescription(LabelUrl->text());
    fitSize();
}

void TFormAddSite::fitSize()
{
    // The last setFixedSize() left minimum and maximum equal, so both are released before the
    // layout is measured anew. The result is at least 280 by 87: a hint of 400 by 80 gives 400 by
    // 87.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->activate();
    setFixedSize(QSize(280, 87).expandedTo(sizeHint()));
}
