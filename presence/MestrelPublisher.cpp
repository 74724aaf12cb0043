// The main window's publisher handlers: the Go Online / Go Offline toggle, the transmitter and the
// close's offline publication hand the fields' values to the Publisher; what it reports is drawn
// on the widgets.
#include "app/UnitMestrel.h"

#include "app/SettingsStore.h"
#include "app/SettingsTable.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/Text8.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <utility>

Publisher::Services TFormMestrel::publisherServices()
{
    Publisher::Services use;
    use.fields = [this]() {
        // The settings a run reads, as their widgets show them (app/SettingsTable.h names the
        // field each fills); the file name is not stored.
        Publisher::Fields fields;
        Settings::fillPublisherFields(shownSettings(), fields);
        fields.fileName = toText8(RozezizudList->text());
        if (JvFormStorage && Protocols::proof(fields.protocol) != ServerProof::None)
            fields.acceptedKey = JvFormStorage->acceptedKey(fields.protocol, fields.host, fields.port);
        return fields;
    };
    use.discover = [this](std::function<void(const std::string &)> then) { DiscoverWanIp(std::move(then)); };
    use.upload = [this](const UploadJob &job, std::function<void(const UploadResult &)> then) {
        Net.upload(&PresencePublisher, job, UploadLimits{}, [then = std::move(then)](UploadResult result) { then(result); });
    };
    use.cancelUploads = [this]() { Net.cancel(&PresencePublisher); };
    use.localPath = [this](const std::string &bareName) { return toText8(localPath(fromText8(bareName))); };
    use.confirmServerKey = [this](const UploadJob &job, const ServerKey &key, std::function<void(bool)> then) {
        confirmServerKey(job, key, std::move(then));
    };
    use.openPort = [this](int localPort, std::function<void()> answered) { PortMap.open(localPort, std::move(answered)); };
    use.reach = [this](const std::string &discovered, int localPort) {
        PortMap.setDiscovered(discovered);
        const PortMapping::Reach reach = PortMap.reach(discovered, localPort);
        return std::make_pair(reach.address, reach.port);
    };
    use.closePort = [this]() { PortMap.close(); };
    return use;
}

UploadProtocol TFormMestrel::protocol() const
{
    // Answers from ShownProtocol, not from the combo box, which may have moved on already while a
    // change is being handled.
    return ShownProtocol;
}

void TFormMestrel::showProtocol(UploadProtocol protocol)
{
    // Set before the combo box is touched, so whatever reacts to its change reads the new
    // protocol.
    ShownProtocol = protocol;
    const int index = ComboBoxProtocol->findData(static_cast<int>(protocol));
    // findData gives -1 for a protocol the box does not list; the box then keeps its entry, while
    // ShownProtocol has changed all the same.
    if (index >= 0)
        ComboBoxProtocol->setCurrentIndex(index);
    CheckBoxPassiveMode->setEnabled(Protocols::hasDataConnection(protocol));
}

void TFormMestrel::ComboBoxProtocolChange(UploadProtocol chosen)
{
    // Must be taken before showProtocol overwrites it: portAfterSwitch needs the old and the new
    // protocol to settle the port.
    const UploadProtocol before = ShownProtocol;
    showProtocol(chosen);
    JvDBSpinEditPort->setValue(Protocols::portAfterSwitch(before, chosen, JvDBSpinEditPort->value()));
}

void TFormMestrel::confirmServerKey(const UploadJob &job, const ServerKey &key, std::function<void(bool)> then)
{
    const QString text =
        QStringLiteral("The %1 server %2, port %3, shows a %4 that this computer cannot vouch for (%5).\n\n"
                       "%6, SHA-256 fingerprint:\n%7\n\n"
                       "On the server, this command shows the same fingerprint:\n%8\n\n"
                       "Compare it with what that command shows, or with the fingerprint your web host "
                       "gives. Answer Yes only if they are the same: the %4 is then kept, and from now on "
                       "only a server showing it gets your password. Answer No and nothing is sent.\n\n"
                       "Trust this server?")
            .arg(QString::fromLatin1(Protocols::name(job.protocol)), fromText8(job.host))
            .arg(job.port)
            .arg(QString::fromLatin1(ServerProofs::noun(Protocols::proof(job.protocol))), QString::fromStdString(key.why),
                 QString::fromStdString(key.kind), QString::fromStdString(key.fingerprint),
                 QString::fromStdString(key.serverCommand));
    Dialogs::askLater(this, QStringLiteral("Unknown server"), text, Dialogs::Icon::Warning,
                      [this, job, key, then = std::move(then)](Dialogs::Answer answer) {
                          const bool accepted = answer == Dialogs::Answer::Yes;
                          if (accepted && JvFormStorage)
                              JvFormStorage->acceptKey(job.protocol, job.host, job.port, key.fingerprint);
                          then(accepted);
                      });
}

void TFormMestrel::showPublisher()
{
    Publisher &p = PresencePublisher;
    connect(&p, &Publisher::addressChanged, this, [this]() { EditWanIp->setText(fromText8(PresencePublisher.address())); });
    connect(&p, &Publisher::captionChanged, this, [this]() { ButtonOnlineOffline->setText(PresencePublisher.caption()); });
    connect(&p, &Publisher::statusChanged, this, [this]() {
        LabelStatusFtp->setText(PresencePublisher.status());
        showUploadDetail();
    });
    connect(&p, &Publisher::transmitterChanged, this, [this]() {
        if (!PresencePublisher.transmitterOn()) {
            TimerTransmitter.stop();
            return;
        }
        const int interval = PresencePublisher.transmitterIntervalMs();
        setTimerInterval(TimerTransmitter, interval);
        if (!TimerTransmitter.isActive())
            TimerTransmitter.start();
        ProgressBarTransmit->setMaximum(interval);
    });
    connect(&p, &Publisher::tickRunFinished, this, [this]() { TransmitElapsed = 0; });
    auto showRouter = [this]() {
        LabelStatusRouter->setText(PortMap.line());
        // What lies behind the line: its tooltip, and its description for screen readers.
        LabelStatusRouter->setToolTip(plainToolTip(PortMap.detail()));
        LabelStatusRouter->setAccessibleDescription(PortMap.detail());
    };
    connect(&PortMap, &PortMapping::changed, this, showRouter);
    showRouter();
    // A run's failure is the user's own doing (his click, his settings), told whether the window
    // has been shown yet or not.
    Reports.showBeforeWindow(QString::fromLatin1(RunReports));
    connect(&p, &Publisher::failed, this, [this](const QString &message) { ReportRunFailure(message); });
}

void TFormMestrel::ReportRunFailure(const QString &message)
{
    // Shown from the event loop, never inside the result that ended the run. The transmitter
    // keeps ticking while a report waits for its OK: the same failure again opens no second
    // report, and the status line says it meanwhile.
    if (Reports.errorReport(QString::fromLatin1(RunReports), message) == ReportQueue::Added::Merged)
        PresencePublisher.carryFailure(toText8(message));
}

void TFormMestrel::ButtonOnlineOfflineClick()
{
    // Nothing goes online behind the close's offline record (from the tray's menu, say, while
    // the close asks what to do).
    if (closeGoesOffline())
        return;
    PresencePublisher.click();
}

void TFormMestrel::Transmitter()
{
    if (closeGoesOffline())
        return;
    PresencePublisher.tick();
}

int TFormMestrel::ClickCounter() const { return PresencePublisher.counter(); }

struct TFormMestrel::CloseTry {
    // The offline publication runs in this try, and has ended (with the presence file's error,
    // if that ended it).
    bool publishing = false;
    bool published = false;
    std::optional<QString> error;
    // The port's removal has ended, or its time has passed.
    bool portDone = false;
    // goOfflineOnClose() has returned, and the try's end has been queued.
    bool started = false;
    bool ended = false;
};

bool TFormMestrel::goOfflineOnClose()
{
    Closing = CloseStep::GoingOffline;
    auto attempt = std::make_shared<CloseTry>();
    ClosingTry = attempt;
    const std::weak_ptr<CloseTry> weak = attempt;
    // The port on the router is removed while the offline record goes out.
    PortMap.close([this, weak]() {
        if (const auto a = weak.lock()) {
            a->portDone = true;
            closeTryStep(a);
        }
    });
    if (!attempt->portDone) {
        QTimer::singleShot(ClosePortWaitMs, this, [this, weak]() {
            if (const auto a = weak.lock()) {
                a->portDone = true;
                closeTryStep(a);
            }
        });
    }
    if (PresencePublisher.closePublishes()) {
        attempt->publishing = true;
        // A publish run under way finishes first (within the publisher's limit).
        PresencePublisher.publishOfflineOnClose([this, weak](const std::optional<QString> &error) {
            if (const auto a = weak.lock()) {
                a->published = true;
                a->error = error;
                closeTryStep(a);
            }
        });
    }
    attempt->started = true;
    if (!attempt->portDone || (attempt->publishing && !attempt->published))
        return false;
    // Through already. A presence file that cannot be written stops the publication this soon:
    // raised, and the window stays.
    if (attempt->error) {
        ClosingTry.reset();
        closeStays();
        throw std::runtime_error(attempt->error->toLocal8Bit().toStdString());
    }
    // An upload that failed at once asks from the event loop, as a later one does.
    if (attempt->publishing && PresencePublisher.onlineForFriends()) {
        closeTryStep(attempt);
        return false;
    }
    // Nothing to wait for: the close goes on at once.
    ClosingTry.reset();
    OfflineTried = OfflineTried || attempt->publishing;
    Closing = CloseStep::Through;
    return true;
}

void TFormMestrel::closeTryStep(const std::shared_ptr<CloseTry> &attempt)
{
    if (!attempt->started || attempt->ended || !attempt->portDone || (attempt->publishing && !attempt->published))
        return;
    attempt->ended = true;
    // From the event loop, never inside the upload's or the router's result.
    QMetaObject::invokeMethod(this, [this, attempt]() { closeTryEnded(attempt); }, Qt::QueuedConnection);
}

void TFormMestrel::closeTryEnded(const std::shared_ptr<CloseTry> &attempt)
{
    if (ClosingTry != attempt)
        return;
    ClosingTry.reset();
    OfflineTried = OfflineTried || attempt->publishing;
    // Asked to end meanwhile: the end saves the rest, without asking and without a second try.
    if (Ending) {
        finishEnd();
        return;
    }
    // The presence file could not be written: told, and the window stays ("Wan Ip" reads
    // OFFLINE by then, so the next close skips the publication).
    if (attempt->error) {
        closeStays();
        Dialogs::errorReport(this, *attempt->error);
        return;
    }
    // The upload failed while the friends read the online record.
    if (attempt->publishing && PresencePublisher.onlineForFriends())
        return askAfterFailedClose();
    Closing = CloseStep::Through;
    close();
}

QString TFormMestrel::stillOnlineQuestion(const QString &reason)
{
    return QStringLiteral("Your friends still see you online: the offline record could not be uploaded.\n\n"
                          "Why: %1\n\n"
                          "Try Again to upload it once more, or Quit Anyway to end Dorvane and leave your "
                          "online record on the server.")
        .arg(reason.isEmpty() ? QStringLiteral("the upload failed") : reason);
}

void TFormMestrel::askAfterFailedClose()
{
    Closing = CloseStep::AskingAgain;
    // Quit from the tray: the window comes back, its status under the question.
    if (!isVisible())
        BringToFront();
    Dialogs::chooseLater(this, QString::fromLatin1(StillOnlineCaption),
                         stillOnlineQuestion(fromText8(PresencePublisher.uploadReason())), Dialogs::Icon::Warning,
                         QString::fromLatin1(TryAgainChoice), QString::fromLatin1(QuitAnywayChoice),
                         [this](bool tryAgain) {
                             // The end has taken over meanwhile.
                             if (Closing != CloseStep::AskingAgain || Ending)
                                 return;
                             if (!tryAgain) {
                                 Closing = CloseStep::Through;
                                 close();
                                 return;
                             }
                             bool now = false;
                             ErrorReport::guard(this, [&]() { now = goOfflineOnClose(); });
                             if (now)
                                 close();
                         });
}

QString TFormMestrel::stillOnlineLine() const
{
    if (!PresencePublisher.onlineForFriends())
        return {};
    const QString reason = fromText8(PresencePublisher.uploadReason());
    return reason.isEmpty()
               ? QStringLiteral("your friends still see you online: the offline record was not uploaded")
               : QStringLiteral("your friends still see you online: the offline record could not be uploaded (%1)")
                     .arg(reason);
}

struct TFormMestrel::EndTry {
    // The offline publication runs in this try, and has ended (with the presence file's error,
    // if that ended it).
    bool publishing = false;
    bool published = false;
    std::optional<QString> error;
    // The port's removal has ended, or its time has passed.
    bool portDone = false;
};

std::optional<QString> TFormMestrel::goOfflineOnEnd(bool publish)
{
    auto attempt = std::make_shared<EndTry>();
    const std::weak_ptr<EndTry> weak = attempt;
    const auto step = [this, weak](const std::function<void(EndTry &)> &change) {
        if (const auto a = weak.lock()) {
            change(*a);
            closeWaitChanged();
        }
    };
    // The port on the router is removed while the offline record goes out, for at most
    // ClosePortWaitMs from here; a removal still under way then is cancelled as the window's
    // Network goes.
    PortMap.close([step]() { step([](EndTry &a) { a.portDone = true; }); });
    if (!attempt->portDone)
        QTimer::singleShot(ClosePortWaitMs, this, [step]() { step([](EndTry &a) { a.portDone = true; }); });
    if (publish) {
        attempt->publishing = true;
        // A publish run under way finishes first (within the publisher's limit).
        PresencePublisher.publishOfflineOnClose([step](const std::optional<QString> &error) {
            step([&](EndTry &a) {
                a.published = true;
                a.error = error;
            });
        });
    }
    waitOnClose([attempt]() { return attempt->portDone && (!attempt->publishing || attempt->published); });
    return attempt->error;
}
