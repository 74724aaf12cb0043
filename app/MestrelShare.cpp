// Sharing the user's own address with friends: "My address for friends", its proposal, "Copy
// address", where the file goes (Path's hint), the read-back after each upload and after the
// address changes, and the invitation links that come in (from the command line or another start
// of this installation).

#include "app/UnitMestrel.h"

#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "presence/Invitation.h"
#include "presence/UnitAddSite.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace {

const char *const CopyCaption = "Copy address";
const char *const CopiedCaption = "Copied";
// How long "Copy address" says it has copied.
constexpr int CopiedShownMs = 2000;
// The kind of report an invitation link is among the window's reports.
const char *const LinkReports = "invitation links";

// Sharing takes its text as UTF-8; QString::fromStdString() is the way back.
std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

} // namespace

void TFormMestrel::bindSharing()
{
    // Where the file goes decides the proposal; what the user types is the address.
    const auto upload = [this]() {
        Sharing.setUpload(utf8(EditHost->text()), utf8(EditPath->text()), utf8(RozezizudList->text()), protocol(),
                          JvDBSpinEditPort->value());
    };
    connect(EditHost, &QLineEdit::textChanged, this, upload);
    // The protocol as the window has taken it: shown from the settings (currentIndexChanged comes
    // after), or chosen (activated, connected after the window's own handler).
    connect(ComboBoxProtocol, &QComboBox::currentIndexChanged, this, upload);
    connect(ComboBoxProtocol, &QComboBox::activated, this, upload);
    connect(JvDBSpinEditPort, &QSpinBox::valueChanged, this, upload);
    connect(EditPath, &QLineEdit::textChanged, this, upload);
    connect(RozezizudList, &QLineEdit::textChanged, this, upload);
    connect(EditMyAddress, &QLineEdit::textChanged, this, [this](const QString &text) { Sharing.setText(utf8(text)); });
    connect(&Sharing, &OwnAddress::changed, this, &TFormMestrel::showSharing);
    connect(&Sharing, &OwnAddress::lineChanged, this, &TFormMestrel::showUploadDetail);
    connect(&PresencePublisher, &Publisher::uploadSucceeded, this, [this](bool, const std::string &record) {
        // Read as a friend's program reads it: the same client and limits as a receive pass.
        Sharing.uploaded(record, SiteRefresh::limitsForInterval(JvSpinEditRefreshRec->value() * 1000));
    });
    // Links that come while others wait are told by one line once those have been seen.
    Reports.setRule(QString::fromLatin1(LinkReports), LinksWaiting, [this](size_t count) {
        return [this, count](ReportQueue::Closed closed) { Dialogs::plainLater(this, invitationsDropped(count), std::move(closed)); };
    });
    ErrorReport::bind(ButtonCopyAddress, &QPushButton::clicked, this, &TFormMestrel::ButtonCopyAddressClick);
    ErrorReport::bind(ButtonUseSuggestion, &QPushButton::clicked, this, &TFormMestrel::ButtonUseSuggestionClick);
    upload();
    showSharing();
}

void TFormMestrel::showSharing()
{
    const std::optional<std::string> proposal = Sharing.proposal();
    const QString proposed = proposal ? QString::fromStdString(*proposal) : QString();
    ButtonUseSuggestion->setVisible(proposal.has_value());
    ButtonUseSuggestion->setToolTip(proposal ? QStringLiteral("Put %1 into \"My address for friends\"").arg(proposed) : QString());
    ButtonUseSuggestion->setAccessibleDescription(ButtonUseSuggestion->toolTip());
    EditMyAddress->setPlaceholderText(proposal ? proposed
                                               : QStringLiteral("ex: http://www.example.com/rozezizud/ZoziRuva.txt"));
    const bool shareable = !Sharing.address().empty();
    const QString problem = QString::fromStdString(Sharing.problem());
    QString about;
    if (!problem.isEmpty())
        about = problem;
    else if (shareable)
        about = QStringLiteral("Friends' programs read your presence file at this address; it is checked after each upload");
    else if (proposal)
        about = QStringLiteral("Suggested from your FTP host and path: %1. \"Use suggested address\" takes it; "
                               "check it with your web host")
                    .arg(proposed);
    else
        about = QStringLiteral("The http:// or https:// address at which friends read your presence file");
    EditMyAddress->setToolTip(plainToolTip(about));
    EditMyAddress->setAccessibleDescription(about);
    ButtonCopyAddress->setEnabled(shareable);
    ButtonCopyAddress->setToolTip(shareable
                                      ? QStringLiteral("Copy your address and an invitation link that adds you in one step")
                                      : QStringLiteral("Fill in \"My address for friends\" first"));
    ButtonCopyAddress->setAccessibleDescription(ButtonCopyAddress->toolTip());
    if (TrayCopyAddress)
        TrayCopyAddress->setEnabled(shareable);

    // Where the file goes, while Path names no folder: too long for the hint's column, so on a
    // line of its own under Path, in place of the example.
    const bool namesNoFolder = Sharing.pathNamesNoFolder();
    const QString pathHint = QString::fromStdString(Sharing.pathHint());
    LabelPathWhere->setText(namesNoFolder ? pathHint : QString());
    LabelPathWhere->setVisible(namesNoFolder);
    LabelPathHint->setVisible(!namesNoFolder);
    EditPath->setAccessibleDescription(pathHint);
    EditPath->setToolTip(namesNoFolder ? plainToolTip(pathHint) : QString());
}

// Runs when Sharing's line changes, but the publisher's failure text goes before that line, so a
// new line stays unseen as long as statusDetail() is not empty.
void TFormMestrel::showUploadDetail()
{
    // A failed upload says why; one that went through says what a friend reads.
    const QString failure = PresencePublisher.statusDetail();
    const QString text = failure.isEmpty() ? QString::fromStdString(Sharing.line()) : failure;
    LabelStatusFtp->setToolTip(plainToolTip(text));
    showStatusDetail(LabelStatusFtp, LabelStatusFtpDetail, text);
}

// Serves the button and the tray's menu entry alike. With nothing to copy it returns before
// touching the clipboard, so what the user had there stays.
void TFormMestrel::ButtonCopyAddressClick()
{
    const std::string text = Sharing.clipboardText(utf8(EditNickName->text()));
    if (text.empty())
        return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    ButtonCopyAddress->setText(QString::fromLatin1(CopiedCaption));
    // The button is the timer's context object: if it is destroyed within the 2000 ms, the lambda
    // is dropped instead of using a dead pointer.
    QTimer::singleShot(CopiedShownMs, ButtonCopyAddress,
                       [button = ButtonCopyAddress]() { button->setText(QString::fromLatin1(CopyCaption)); });
}

// Moves the proposal into the address field. Sharing takes it first and the field is then set from
// Sharing.text(); the textChanged this raises hands the same text back to Sharing.
void TFormMestrel::ButtonUseSuggestionClick()
{
    if (!Sharing.takeProposal())
        return;
    EditMyAddress->setText(QString::fromStdString(Sharing.text()));
    EditMyAddress->setFocus();
}

QString TFormMestrel::invitationRefused(const std::string &why)
{
    return QStringLiteral("The invitation link was not opened: %1").arg(QString::fromStdString(why));
}

QString TFormMestrel::invitationsDropped(size_t count)
{
    return count == 1 ? QStringLiteral("One more invitation link came while others were waiting, and was not opened.")
                      : QStringLiteral("%1 more invitation links came while others were waiting, and were not opened.")
                            .arg(count);
}

void TFormMestrel::OpenInvitation(const QString &link)
{
    // Outside input, from another start or any program that opens links: it waits for the
    // window's turn and is read then.
    Reports.add(QString::fromLatin1(LinkReports), link, [this, link](ReportQueue::Closed closed) {
        const Invitation::Reading reading = Invitation::read(link.toStdString());
        BringToFront();
        if (!reading.link) {
            Dialogs::errorReportLater(this, invitationRefused(reading.refusal), std::move(closed));
            return;
        }
        bool listed = false;
        for (int row = 0; row < Sites.size() && !listed; ++row)
            listed = Sites.at(row).site == reading.link->url;
        TFormAddSite &dialog = addSiteForm();
        connect(&dialog, &QDialog::finished, this, [closed = std::move(closed)]() { closed(); },
                Qt::SingleShotConnection);
        dialog.offer(QString::fromStdString(reading.link->url), QString::fromStdString(reading.link->name), listed);
    });
}
