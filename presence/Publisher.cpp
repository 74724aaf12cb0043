#include "presence/Publisher.h"

#include "platform/Text8.h"
#include "presence/PresenceRecord.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

Publisher::Publisher(Services services, QObject *parent) : QObject(parent), Use(std::move(services))
{
    CloseWait.setSingleShot(true);
    connect(&CloseWait, &QTimer::timeout, this, [this]() {
        if (Close != ClosePhase::Waiting)
            return;
        // The run under way takes too long: its outcome no longer counts.
        if (Use.cancelUploads)
            Use.cancelUploads();
        startClosePublication();
    });
}

QString Publisher::captionAfterRun(bool online)
{
    return QString::fromLatin1(online ? GoOffline : GoOnline);
}

QString Publisher::status() const
{
    if (Close != ClosePhase::None)
        return QString::fromUtf8(GoingOffline);
    if (RunStep != Step::None && !quietRun())
        return QString::fromUtf8(RunOnline ? Publishing : GoingOffline);
    return Status;
}

bool Publisher::quietRun() const
{
    // The first publication is the program going online, and a click behind the run is the
    // user waiting: those show; a routine re-publication does not.
    return RunOrigin == Origin::Tick && Queued == 0 && Status != QLatin1String(NoUpload);
}

QString Publisher::stepText() const
{
    switch (RunStep) {
    case Step::Address:
        return QString::fromLatin1(FindingAddress);
    case Step::Router:
        return QStringLiteral("waiting for your router to forward port %1 (at most %2 s)")
            .arg(RouterPort)
            .arg((RouterLeftMs + 999) / 1000);
    case Step::Server:
        return QStringLiteral("uploading %1 record to %2")
            .arg(RunOnline ? QStringLiteral("your online") : QStringLiteral("the offline"), fromText8(ServerShown));
    case Step::Answer:
        return QStringLiteral("waiting for your answer about the server's %1")
            .arg(SshQuestion ? QStringLiteral("host key") : QStringLiteral("certificate"));
    case Step::None:
        break;
    }
    return {};
}

QString Publisher::statusDetail() const
{
    if (Close == ClosePhase::Waiting) {
        return QStringLiteral("waiting for the publication under way (at most %1 s), then uploading the offline record")
            .arg((CloseWaitShownMs + 999) / 1000);
    }
    if (Close == ClosePhase::Publishing)
        return QString::fromLatin1(OnlineForFriends ? CloseUploadsReason : CloseUploadsOfflineReason);
    if (RunStep == Step::None)
        return fromText8(LastReason);
    QString text = stepText();
    if (quietRun())
        text.prepend(QString::fromLatin1(AgainPrefix));
    if (Queued == 1)
        text += QStringLiteral("; your click runs after it");
    else if (Queued > 1)
        text += QStringLiteral("; your %1 clicks run after it").arg(Queued);
    return text;
}

bool Publisher::closePublishes() const
{
    // After an offline publication that failed, "Wan Ip" reads OFFLINE while the server may
    // still hold the online record: the close tries again. A close whose own publication could
    // not even write the presence file does not try again.
    return !CloseGaveUp && (Address != Presence::Offline || OnlineForFriends);
}

void Publisher::setAddress(const std::string &address)
{
    Address = address;
    emit addressChanged();
}

void Publisher::click()
{
    if (Running) {
        // Not lost: it runs when the run under way has ended. During the close's publication
        // it is dropped, so nothing goes online behind the offline record.
        if (Close == ClosePhase::None) {
            ++Queued;
            emit statusChanged();
        }
        return;
    }
    begin(Origin::Click);
}

void Publisher::tick()
{
    // The run under way publishes a fresh record anyway.
    if (Running)
        return;
    Counter = 0;
    begin(Origin::Tick);
}

void Publisher::arm()
{
    setTransmitter(true, ArmedIntervalMs);
}

void Publisher::refreshAddress(std::function<void()> then)
{
    const uint64_t runBefore = CurrentRun;
    Use.discover([self = QPointer<Publisher>(this), runBefore, then = std::move(then)](const std::string &address) {
        if (!self)
            return;
        if (self->CurrentRun == runBefore)
            self->setAddress(address);
        then();
    });
}

void Publisher::publishOfflineOnClose(std::function<void(const std::optional<QString> &)> done, int waitMs)
{
    CloseDone = std::move(done);
    Queued = 0;
    // A question about a server's key would hold the close up until answered: the run that
    // asked is given up.
    if (!Running || Asking)
        return startClosePublication();
    Close = ClosePhase::Waiting;
    CloseWaitShownMs = waitMs;
    emit statusChanged();
    CloseWait.start(waitMs);
}

void Publisher::startClosePublication()
{
    CloseWait.stop();
    Asking = false;
    Close = ClosePhase::Publishing;
    emit statusChanged();
    Counter = 1;
    begin(Origin::Close);
}

void Publisher::begin(Origin origin)
{
    Running = true;
    if (origin != Origin::Close)
        CloseGaveUp = false;
    const uint64_t run = ++CurrentRun;
    ++Counter;
    RunOrigin = origin;
    RunOnline = Counter == 1;
    RunClock.start();
    if (RunOnline) {
        setStep(Step::Address);
        online(run, origin);
    } else {
        offline(run, origin);
    }
}

// An online run's two questions, asked at once: the address services and the router.
struct Publisher::OnlineJoin {
    bool discovered = false;
    std::string address;
    bool routerDone = true;
    bool composed = false;
};

void Publisher::online(uint64_t run, Origin origin)
{
    const Fields fields = Use.fields();
    setTransmitter(true, fields.transmitSeconds * 1000);
    RouterPort = fields.rozezizudPort;
    auto join = std::make_shared<OnlineJoin>();
    if (Use.openPort) {
        join->routerDone = false;
        Use.openPort(fields.rozezizudPort, [self = QPointer<Publisher>(this), run, origin, join]() {
            join->routerDone = true;
            if (self && self->CurrentRun == run)
                self->composeWhenReady(run, origin, join);
        });
        // A router that is slow to answer does not hold the publication up for long.
        if (!join->routerDone) {
            QTimer::singleShot(RouterWait, this, [this, run, origin, join]() {
                join->routerDone = true;
                if (CurrentRun == run)
                    composeWhenReady(run, origin, join);
            });
        }
    }
    Use.discover([self = QPointer<Publisher>(this), run, origin, join](const std::string &address) {
        if (!self || self->CurrentRun != run)
            return;
        join->discovered = true;
        join->address = address;
        self->composeWhenReady(run, origin, join);
    });
}

void Publisher::composeWhenReady(uint64_t run, Origin origin, const std::shared_ptr<OnlineJoin> &join)
{
    if (join->composed)
        return;
    if (join->discovered && !join->routerDone) {
        // The address is in: what is left is the router's answer, within the run's wait.
        RouterLeftMs = std::max(0, RouterWait - static_cast<int>(RunClock.elapsed()));
        setStep(Step::Router);
    }
    if (!join->discovered || !join->routerDone)
        return;
    join->composed = true;
    const int localPort = Use.fields().rozezizudPort;
    const auto [address, port] = Use.reach ? Use.reach(join->address, localPort) : std::make_pair(join->address, localPort);
    setAddress(address);
    writeAndUpload(run, origin, true, port);
}

void Publisher::offline(uint64_t run, Origin origin)
{
    setTransmitter(false, TransmitterMs);
    setAddress(Presence::Offline);
    if (Use.closePort)
        Use.closePort();
    writeAndUpload(run, origin, false, Use.fields().rozezizudPort);
}

void Publisher::writeAndUpload(uint64_t run, Origin origin, bool goingOnline, int recordPort)
{
    const Fields fields = Use.fields();
    // A name that is not a bare one, or a file that cannot be written, ends the run here:
    // nothing is sent. An online attempt that ends so has left the program in online mode (the
    // next click goes offline), and the caption says so.
    const auto failed = [&](const QString &error) {
        if (goingOnline)
            setCaption(captionAfterRun(true));
        end(run, origin, error);
    };
    if (auto refusal = Presence::refusedFileName(fields.fileName))
        return failed(QString::fromLocal8Bit(refusal->c_str()));
    FtpUpload job;
    job.localFile = Use.localPath(fields.fileName);
    try {
        RunRecord = ComposePresenceRecord(Address, recordPort, fields.nickname);
        WritePresenceFile(job.localFile, RunRecord);
    } catch (const std::exception &e) {
        return failed(QString::fromLocal8Bit(e.what()));
    }
    job.protocol = fields.protocol;
    job.acceptedKey = fields.acceptedKey;
    job.host = fields.host;
    job.user = fields.user;
    job.password = fields.password;
    job.passive = fields.passive;
    job.port = fields.port;
    job.remoteName = fields.path + fields.fileName;
    ServerShown = job.host + ":" + std::to_string(job.port);
    setStep(Step::Server);
    send(run, origin, goingOnline, job, false);
}

void Publisher::send(uint64_t run, Origin origin, bool goingOnline, const FtpUpload &job, bool asked)
{
    Use.upload(job, [self = QPointer<Publisher>(this), run, origin, goingOnline, job, asked](const FtpResult &result) {
        if (!self || self->CurrentRun != run)
            return;
        if (!asked && origin != Origin::Close && result.failure == TransferFailure::UnknownServerKey
            && result.serverKey && self->Use.confirmServerKey)
            return self->askAboutKey(run, origin, goingOnline, job, result);
        self->uploaded(run, origin, goingOnline, result);
    });
}

void Publisher::askAboutKey(uint64_t run, Origin origin, bool goingOnline, const FtpUpload &job, const FtpResult &result)
{
    Asking = true;
    SshQuestion = job.protocol == UploadProtocol::Sftp;
    setStep(Step::Answer);
    const ServerKey key = *result.serverKey;
    Use.confirmServerKey(job, key, [self = QPointer<Publisher>(this), run, origin, goingOnline, job, key, result](bool accepted) {
        if (!self || self->CurrentRun != run || !self->Asking)
            return;
        self->Asking = false;
        if (!accepted) {
            FtpResult refused = result;
            refused.reason = "not accepted: " + key.kind + ", " + key.fingerprint + "; nothing was sent";
            return self->uploaded(run, origin, goingOnline, refused);
        }
        FtpUpload again = job;
        again.acceptedKey = key.fingerprint;
        self->setStep(Step::Server);
        self->send(run, origin, goingOnline, again, true);
    });
}

void Publisher::uploaded(uint64_t run, Origin origin, bool goingOnline, const FtpResult &result)
{
    std::string reason;
    bool ok = result.ok;
    if (!result.ok) {
        reason = !result.reason.empty() ? result.reason : result.error;
        if (reason.empty())
            reason = "the upload failed";
    }
    UploadReason = reason;
    if (result.ok) {
        // What the friends read from now on: the online record only with an address in it.
        OnlineForFriends = goingOnline && Address != Presence::Offline;
        if (goingOnline && !OnlineForFriends) {
            // Uploaded, but what went up is the offline record: that is no success.
            ok = false;
            reason = NoAddressReason;
        }
    } else if (!goingOnline && OnlineForFriends) {
        // "530 Login incorrect." and the friends: one sentence, without the reply's own period.
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
            reason.pop_back();
        reason += StillOnlineReason;
    }
    // The run's own status replaces what it showed while under way.
    const bool stepShown = std::exchange(RunStep, Step::None) != Step::None;
    const QString status = QString::fromLatin1(ok ? (goingOnline ? OnlineOk : OfflineOk) : Problem);
    if (origin == Origin::Close) {
        // Told once the close's publication is through.
        Status = status;
        LastReason = reason;
    } else if (!setStatus(status, reason) && stepShown) {
        emit statusChanged();
    }
    if (!goingOnline && !result.ok && OnlineForFriends) {
        // The friends still see the online record: the button still offers to go offline, and
        // its next click (or the close) publishes the offline record again.
        setCaption(captionAfterRun(true));
        Counter = 1;
    } else {
        setCaption(captionAfterRun(goingOnline));
        if (!goingOnline)
            Counter = 0;
    }
    if (result.ok && origin != Origin::Close)
        emit uploadSucceeded(goingOnline, RunRecord);
    end(run, origin, std::nullopt);
}

void Publisher::end(uint64_t run, Origin origin, const std::optional<QString> &error)
{
    if (run != CurrentRun)
        return;
    // Ended before its upload (the presence file): the status before the run shows again.
    const bool stepShown = std::exchange(RunStep, Step::None) != Step::None;
    if (origin == Origin::Close) {
        Running = false;
        Close = ClosePhase::None;
        CloseGaveUp = error.has_value();
        const auto done = std::exchange(CloseDone, {});
        // The run's own status shows again (the one before it when nothing was sent).
        emit statusChanged();
        emit idle();
        if (done)
            done(error);
        return;
    }
    if (!error && origin == Origin::Tick)
        emit tickRunFinished();
    if (Close == ClosePhase::Waiting) {
        startClosePublication();
    } else if (Queued > 0) {
        // The next click runs as soon as the event loop turns; the publisher stays busy until
        // then, so no tick slips in between.
        --Queued;
        QMetaObject::invokeMethod(
            this,
            [this, run]() {
                if (CurrentRun != run)
                    return;
                if (Close == ClosePhase::Waiting)
                    return startClosePublication();
                begin(Origin::Click);
            },
            Qt::QueuedConnection);
    } else {
        Running = false;
    }
    if (stepShown)
        emit statusChanged();
    if (!Running)
        emit idle();
    if (error)
        emit failed(*error);
}

void Publisher::setTransmitter(bool on, int intervalMs)
{
    TransmitterOn = on;
    TransmitterMs = intervalMs;
    emit transmitterChanged();
}

void Publisher::setCaption(const QString &caption)
{
    if (Caption == caption)
        return;
    Caption = caption;
    emit captionChanged();
}

bool Publisher::setStatus(const QString &status, const std::string &reason)
{
    if (Status == status && LastReason == reason)
        return false;
    Status = status;
    LastReason = reason;
    emit statusChanged();
    return true;
}

void Publisher::setStep(Step step)
{
    if (RunStep == step)
        return;
    RunStep = step;
    emit statusChanged();
}
