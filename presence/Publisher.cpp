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

bool Publisher::shown(Phase phase)
{
    return phase == Phase::Address || phase == Phase::Router || phase == Phase::Server || phase == Phase::Answer;
}

bool Publisher::takes(Phase from, Phase to)
{
    if (from == to)
        return true;
    switch (to) {
    case Phase::Idle:
        return from == Phase::Starting || from == Phase::Address || from == Phase::Router || from == Phase::Ending;
    case Phase::Starting:
        // A run beginning offline, a click waiting behind the run that ended, or the close's
        // publication, which may give up the run under way wherever it stands.
        return true;
    case Phase::Address:
        return from == Phase::Idle || from == Phase::Starting;
    case Phase::Router:
        return from == Phase::Address;
    case Phase::Server:
        return from == Phase::Starting || from == Phase::Address || from == Phase::Router || from == Phase::Answer;
    case Phase::Answer:
        return from == Phase::Server;
    case Phase::Ending:
        return from == Phase::Server || from == Phase::Answer;
    }
    return false;
}

void Publisher::enter(Phase next)
{
    Q_ASSERT_X(takes(RunPhase, next), "Publisher::enter", "a step the publisher does not take");
    RunPhase = next;
    tell();
}

void Publisher::tell()
{
    // The close's outcome is told once its publication is through (end()).
    if (Close == ClosePhase::Publishing && RunPhase == Phase::Ending)
        return;
    QString status = this->status();
    QString detail = statusDetail();
    if (status == ToldStatus && detail == ToldDetail)
        return;
    ToldStatus = std::move(status);
    ToldDetail = std::move(detail);
    emit statusChanged();
}

QString Publisher::status() const
{
    if (closing())
        return QString::fromUtf8(GoingOffline);
    if (shown(RunPhase) && !quietRun())
        return QString::fromUtf8(Now.online ? Publishing : GoingOffline);
    return Status;
}

bool Publisher::quietRun() const
{
    // The first publication is the program going online, and a click behind the run is the
    // user waiting: those show; a routine re-publication does not.
    return Now.origin == Origin::Tick && Queued == 0 && Status != QLatin1String(NoUpload);
}

QString Publisher::stepText() const
{
    switch (RunPhase) {
    case Phase::Address:
        return QString::fromLatin1(FindingAddress);
    case Phase::Router:
        return QStringLiteral("waiting for your router to forward port %1 (at most %2 s)")
            .arg(Now.routerPort)
            .arg((Now.routerLeftMs + 999) / 1000);
    case Phase::Server:
        return QStringLiteral("uploading %1 record to %2")
            .arg(Now.online ? QStringLiteral("your online") : QStringLiteral("the offline"), fromText8(Now.server));
    case Phase::Answer:
        return QStringLiteral("waiting for your answer about the server's %1")
            .arg(QString::fromLatin1(ServerProofs::noun(Protocols::proof(Now.protocol))));
    case Phase::Idle:
    case Phase::Starting:
    case Phase::Ending:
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
    if (!shown(RunPhase))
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
    return Close != ClosePhase::GaveUp && (Address != Presence::Offline || OnlineForFriends);
}

void Publisher::setAddress(const std::string &address)
{
    Address = address;
    emit addressChanged();
}

void Publisher::click()
{
    if (running()) {
        // Not lost: it runs when the run under way has ended. During the close's publication
        // it is dropped, so nothing goes online behind the offline record.
        if (!closing()) {
            ++Queued;
            tell();
        }
        return;
    }
    begin(Origin::Click);
}

void Publisher::tick()
{
    // The run under way publishes a fresh record anyway.
    if (running())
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
    const uint64_t runBefore = Now.number;
    Use.discover([self = QPointer<Publisher>(this), runBefore, then = std::move(then)](const std::string &address) {
        if (!self)
            return;
        if (self->Now.number == runBefore)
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
    if (RunPhase == Phase::Idle || RunPhase == Phase::Answer)
        return startClosePublication();
    Close = ClosePhase::Waiting;
    CloseWaitShownMs = waitMs;
    tell();
    CloseWait.start(waitMs);
}

void Publisher::startClosePublication()
{
    CloseWait.stop();
    Close = ClosePhase::Publishing;
    tell();
    Counter = 1;
    begin(Origin::Close);
}

void Publisher::begin(Origin origin)
{
    if (origin != Origin::Close && Close == ClosePhase::GaveUp)
        Close = ClosePhase::None;
    ++Counter;
    Now = Run{};
    Now.number = ++RunNumbers;
    Now.origin = origin;
    Now.online = Counter == 1;
    Now.clock.start();
    if (Now.online) {
        enter(Phase::Address);
        online(Now.number);
    } else {
        enter(Phase::Starting);
        offline(Now.number);
    }
}

// An online run's two questions, asked at once: the address services and the router.
struct Publisher::OnlineJoin {
    bool discovered = false;
    std::string address;
    bool routerDone = true;
    bool composed = false;
};

void Publisher::online(uint64_t run)
{
    const Fields fields = Use.fields();
    setTransmitter(true, fields.transmitSeconds * 1000);
    Now.routerPort = fields.rozezizudPort;
    auto join = std::make_shared<OnlineJoin>();
    if (Use.openPort) {
        join->routerDone = false;
        Use.openPort(fields.rozezizudPort, [self = QPointer<Publisher>(this), run, join]() {
            join->routerDone = true;
            if (self && self->Now.number == run)
                self->composeWhenReady(run, join);
        });
        // A router that is slow to answer does not hold the publication up for long.
        if (!join->routerDone) {
            QTimer::singleShot(RouterWait, this, [this, run, join]() {
                join->routerDone = true;
                if (Now.number == run)
                    composeWhenReady(run, join);
            });
        }
    }
    Use.discover([self = QPointer<Publisher>(this), run, join](const std::string &address) {
        if (!self || self->Now.number != run)
            return;
        join->discovered = true;
        join->address = address;
        self->composeWhenReady(run, join);
    });
}

void Publisher::composeWhenReady(uint64_t run, const std::shared_ptr<OnlineJoin> &join)
{
    if (join->composed)
        return;
    if (join->discovered && !join->routerDone) {
        // The address is in: what is left is the router's answer, within the run's wait.
        Now.routerLeftMs = std::max(0, RouterWait - static_cast<int>(Now.clock.elapsed()));
        enter(Phase::Router);
    }
    if (!join->discovered || !join->routerDone)
        return;
    join->composed = true;
    const int localPort = Use.fields().rozezizudPort;
    const auto [address, port] = Use.reach ? Use.reach(join->address, localPort) : std::make_pair(join->address, localPort);
    setAddress(address);
    writeAndUpload(run, port);
}

void Publisher::offline(uint64_t run)
{
    setTransmitter(false, TransmitterMs);
    setAddress(Presence::Offline);
    if (Use.closePort)
        Use.closePort();
    writeAndUpload(run, Use.fields().rozezizudPort);
}

void Publisher::writeAndUpload(uint64_t run, int recordPort)
{
    const Fields fields = Use.fields();
    // A name that is not a bare one, or a file that cannot be written, ends the run here:
    // nothing is sent. An online attempt that ends so has left the program in online mode (the
    // next click goes offline), and the caption says so.
    const auto failed = [&](const QString &error) {
        if (Now.online)
            setCaption(captionAfterRun(true));
        end(run, error);
    };
    if (auto refusal = Presence::refusedFileName(fields.fileName))
        return failed(QString::fromLocal8Bit(refusal->c_str()));
    UploadJob job;
    job.localFile = Use.localPath(fields.fileName);
    try {
        Now.record = ComposePresenceRecord(Address, recordPort, fields.nickname);
        WritePresenceFile(job.localFile, Now.record);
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
    Now.server = job.host + ":" + std::to_string(job.port);
    Now.protocol = job.protocol;
    enter(Phase::Server);
    send(run, job, false);
}

void Publisher::send(uint64_t run, const UploadJob &job, bool asked)
{
    Use.upload(job, [self = QPointer<Publisher>(this), run, job, asked](const UploadResult &result) {
        if (!self || self->Now.number != run)
            return;
        if (!asked && self->Now.origin != Origin::Close && result.failure == TransferFailure::UnknownServerKey
            && result.serverKey && self->Use.confirmServerKey)
            return self->askAboutKey(run, job, result);
        self->uploaded(run, result);
    });
}

void Publisher::askAboutKey(uint64_t run, const UploadJob &job, const UploadResult &result)
{
    enter(Phase::Answer);
    const ServerKey key = *result.serverKey;
    Use.confirmServerKey(job, key, [self = QPointer<Publisher>(this), run, job, key, result](bool accepted) {
        if (!self || self->Now.number != run || self->RunPhase != Phase::Answer)
            return;
        if (!accepted) {
            UploadResult refused = result;
            refused.reason = "not accepted: " + key.kind + ", " + key.fingerprint + "; nothing was sent";
            return self->uploaded(run, refused);
        }
        UploadJob again = job;
        again.acceptedKey = key.fingerprint;
        self->enter(Phase::Server);
        self->send(run, again, true);
    });
}

void Publisher::uploaded(uint64_t run, const UploadResult &result)
{
    const bool goingOnline = Now.online;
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
    // The run's own status replaces what it showed while under way (the close's is told once
    // its publication is through).
    Status = QString::fromLatin1(ok ? (goingOnline ? OnlineOk : OfflineOk) : Problem);
    LastReason = reason;
    enter(Phase::Ending);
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
    if (result.ok && Now.origin != Origin::Close)
        emit uploadSucceeded(goingOnline, Now.record);
    end(run, std::nullopt);
}

void Publisher::end(uint64_t run, const std::optional<QString> &error)
{
    if (run != Now.number)
        return;
    const Origin origin = Now.origin;
    if (origin == Origin::Close) {
        // The run's own status shows again (the one before it when nothing was sent).
        Close = error ? ClosePhase::GaveUp : ClosePhase::None;
        const auto done = std::exchange(CloseDone, {});
        enter(Phase::Idle);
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
        enter(Phase::Starting);
        QMetaObject::invokeMethod(
            this,
            [this, run]() {
                if (Now.number != run)
                    return;
                if (Close == ClosePhase::Waiting)
                    return startClosePublication();
                begin(Origin::Click);
            },
            Qt::QueuedConnection);
    } else {
        // Ended before its upload (the presence file): the status before the run shows again.
        enter(Phase::Idle);
    }
    if (!running())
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

void Publisher::setStatus(const QString &status, const std::string &reason)
{
    Status = status;
    LastReason = reason;
    tell();
}
