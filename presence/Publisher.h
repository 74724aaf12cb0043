#pragma once
// The publisher: the Go Online / Go Offline toggle's click counter, the publish run (the address,
// the presence file, the upload), the transmitter's state and the close's offline publication.
// No widget: the window hands it the fields' values when a run reads them and shows what it
// reports. What it waits for (the address, the router, the upload, the user's answer about a
// server's key) are functions it is given, so it runs the same against the program's Network and
// window and against a test's stand-ins.
//
// One run at a time: a tick during a run is dropped (the run under way publishes anyway), a click
// during a run is queued and runs when the run under way has ended, and the close's offline
// publication waits for the run under way (within a limit), then goes out; clicks during it are
// dropped, so nothing goes online behind it. While it waits or goes out, the status reads
// "Going offline…"; it ends on the run's own status ("FTP OK! (You are OFFLINE)", "PROBLEM!"),
// or on the one before when the presence file could not be written.
//
// While a run is under way the status says so, "Publishing…" or "Going offline…", and the line
// under it what the run waits for (the address, the router, the server, the user's answer); a
// run ends on its own status as above. A timed re-publication keeps the status it finds, which
// stays true until its record is replaced, and says what it does on the line under it only;
// unless nothing has been published yet, or a click waits behind it.
//
// A server whose certificate or host key nobody vouches for stops the first upload before the
// login; the run then asks the user about the key it showed, between two uploads, and sends the
// file only once the key is accepted. The close's publication never asks.

#include "platform/Upload.h"
#include "platform/UploadProtocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class Publisher : public QObject
{
    Q_OBJECT

public:
    // The window's fields as a run reads them (8-bit text). Whoever makes them fills them: the
    // window from its settings (their defaults are the settings table's, app/SettingsTable.h).
    struct Fields {
        UploadProtocol protocol = UploadProtocol::Ftp;
        std::string host;
        std::string user;
        std::string password;
        int port = 0;
        bool passive = false;
        std::string path;     // put in front of the file name as it stands
        std::string fileName; // the presence file: a bare name in the working directory
        std::string nickname;
        int rozezizudPort = 0;
        int transmitSeconds = 0;
        // The fingerprint the user accepted for this protocol, host and port; empty for none.
        std::string acceptedKey;
    };

    // What the publisher is given. Each `then` may be called at once or later, on this object's
    // thread; a `then` that comes after this object has gone is ignored.
    struct Services {
        std::function<Fields()> fields;
        // Learns the public address: `then` gets the WAN address text (an address or "OFFLINE").
        std::function<void(std::function<void(const std::string &)> then)> discover;
        // Uploads the presence file.
        std::function<void(const UploadJob &job, std::function<void(const UploadResult &)> then)> upload;
        // Gives up the uploads under way (their `then` need not come). May be empty.
        std::function<void()> cancelUploads;
        // The file a bare name stands for (the working directory's).
        std::function<std::string(const std::string &bareName)> localPath;
        // Asks the user whether to trust `key`, which the server of `job` showed and nobody
        // vouches for; `then(true)` once it is accepted and remembered for that server. An
        // answer that comes after the run has been given up is ignored. May be empty: such a
        // server is then refused.
        std::function<void(const UploadJob &job, const ServerKey &key, std::function<void(bool accepted)> then)>
            confirmServerKey;
        // The router (PortMapping). Each may be empty: no router is asked and the record is
        // composed from the discovered address and the local port, as without one.
        // As a run goes online: asks the router to forward `localPort`; `answered` once it has.
        std::function<void(int localPort, std::function<void()> answered)> openPort;
        // The address and port the record carries, from the discovered address and the local port.
        std::function<std::pair<std::string, int>(const std::string &discovered, int localPort)> reach;
        // As a run goes offline: the forwarding is removed (not waited for).
        std::function<void()> closePort;
    };

    static constexpr const char *OnlineOk = "FTP OK! (You are ONLINE)";
    static constexpr const char *OfflineOk = "FTP OK! (You are OFFLINE)";
    static constexpr const char *Problem = "PROBLEM!";
    static constexpr const char *GoOnline = "Go Online";
    static constexpr const char *GoOffline = "Go Offline";
    // The line under "PROBLEM!" after an online run that found no public address (the offline
    // record went up), and what is added to an offline run's failure while the friends still
    // read the online record.
    static constexpr const char *NoAddressReason = "no public address found, so your friends see you offline";
    static constexpr const char *StillOnlineReason = "; your friends still see you online";
    // The status while the close's offline publication waits or goes out (UTF-8), and the line
    // under it while it uploads, with and without an online record of this run on the server
    // (while it waits for the run under way, the line says for how long at most).
    static constexpr const char *GoingOffline = "Going offline\u2026";
    static constexpr const char *CloseUploadsReason = "uploading the offline record; until it is on the server "
                                                      "your friends see you online";
    static constexpr const char *CloseUploadsOfflineReason = "uploading the offline record";
    // The status before any upload, and while a run started by a click (or the first
    // publication) goes online (UTF-8); an offline run reads GoingOffline.
    static constexpr const char *NoUpload = "None";
    static constexpr const char *Publishing = "Publishing\u2026";
    // The line under the status while a run is under way: what it waits for, then, for a timed
    // re-publication, AgainPrefix in front, and the clicks waiting behind it at the end.
    static constexpr const char *FindingAddress = "finding your public address";
    static constexpr const char *AgainPrefix = "publishing again: ";
    // The transmitter's first interval when "Auto Online" arms it at the activation.
    static constexpr int ArmedIntervalMs = 5000;
    // How long the close waits for the run under way before it gives that run up.
    static constexpr int CloseWaitMs = 10000;
    // How long an online run waits for the router's answer (from the run's start) before it
    // publishes without it; a later answer reaches the next publication.
    static constexpr int RouterWaitMs = 5000;

    explicit Publisher(Services services, QObject *parent = nullptr);

    // The toggle: one run, online when the counter becomes 1, else offline.
    void click();
    // The transmitter's tick: the counter to 0, then an online run.
    void tick();
    // The activation with "Auto Online" ticked: the transmitter on, every 5000 ms.
    void arm();
    // Learns the address as the activation does and shows it, unless a run has started since;
    // then `then`.
    void refreshAddress(std::function<void()> then);
    // The close's offline publication: waits for the run under way (and gives it up after
    // `waitMs`), then runs offline with the counter set to 1. `done` gets the error that ended
    // it (the presence file), or nothing.
    void publishOfflineOnClose(std::function<void(const std::optional<QString> &error)> done,
                               int waitMs = CloseWaitMs);

    // A failure the user is being told of already (its report is open) happened again: the
    // status reads "PROBLEM!" with `reason` under it.
    void carryFailure(const std::string &reason) { setStatus(QString::fromLatin1(Problem), reason); }

    // How long an online run waits for the router (RouterWaitMs unless changed).
    void setRouterWait(int ms) { RouterWait = ms; }

    // The click counter.
    int counter() const { return Counter; }
    // The WAN address text the last run published (or the activation found): what "Wan Ip" shows.
    const std::string &address() const { return Address; }
    void setAddress(const std::string &address);
    // Whether the close publishes the offline record: unless the address reads "OFFLINE" and
    // the friends read no online record of this run (an offline publication that failed leaves
    // them reading it), and unless the close's own publication could not write the presence
    // file (a later run clears that).
    bool closePublishes() const;
    // Whether the friends read an online record that this run published: set by an online
    // upload with an address in it, cleared by an offline upload (or one without an address).
    bool onlineForFriends() const { return OnlineForFriends; }
    QString caption() const { return Caption; }
    // The status: the last run's, GoingOffline while the close's publication waits or goes out,
    // and Publishing or GoingOffline while a run is under way (a timed re-publication keeps the
    // last run's, see above).
    QString status() const;
    // Why the last upload failed, in plain words with the server's reply (never the password);
    // empty until an upload fails and again after the next one that works. While a run is under
    // way or the close's publication waits, what it does.
    QString statusDetail() const;
    bool transmitterOn() const { return TransmitterOn; }
    int transmitterIntervalMs() const { return TransmitterMs; }
    // A run is under way (or queued behind one, or the close's publication is).
    bool running() const { return RunPhase != Phase::Idle; }
    // A run waits for the user's answer about a server's key.
    bool asking() const { return RunPhase == Phase::Answer; }
    // Why the last run's upload failed, in plain words (never the password); empty after a
    // success.
    const std::string &lastReason() const { return LastReason; }
    // Why the last upload failed, as the upload said it, without what that means for the
    // friends (lastReason() adds StillOnlineReason); empty after an upload that went through.
    const std::string &uploadReason() const { return UploadReason; }
    // The close's offline publication is waiting for the run under way or going out.
    bool closing() const { return Close == ClosePhase::Waiting || Close == ClosePhase::Publishing; }

    // The button's caption after a run: it names what the next click does. After an online run,
    // uploaded or not, the counter stands at 1 and the transmitter runs, so the next click goes
    // offline: "Go Offline". Every offline run ends on "Go Online", except one whose upload
    // failed while the friends still read the online record: its counter goes back to 1, so the
    // caption stays "Go Offline" and the next click publishes the offline record again.
    static QString captionAfterRun(bool online);

signals:
    void addressChanged();
    void captionChanged();
    // The status or the last run's reason changed.
    void statusChanged();
    // A run or the arming set the transmitter's interval and turned it on, or turned it off.
    void transmitterChanged();
    // A run ended on an error the user must see (the presence file). The close's own run tells
    // the close instead.
    void failed(const QString &message);
    // An upload went through (online or offline; not the close's): `record` is the presence
    // file's record as it went up.
    void uploadSucceeded(bool online, const std::string &record);
    // A run started by a tick has ended without such an error.
    void tickRunFinished();
    // No run is under way or queued any more.
    void idle();

private:
    // Where the publisher stands. Every change goes through enter(), the one place the phase is
    // set: it checks that the machine takes the step (takes()) and tells the window when what
    // the status shows has changed.
    //
    //   from                    on                                           to
    //   Idle                    a click or tick going online                 Address
    //   Idle                    a click going offline                        Starting
    //   Address                 the address is in, the router's answer not   Router
    //   Address, Router         both are in (or the router's wait is over)   Server
    //   Starting                the offline run's presence file is written   Server
    //   Server                  the server shows a key nobody vouches for    Answer
    //   Answer                  the key is accepted                          Server
    //   Server, Answer          the upload's outcome (or the key refused)    Ending
    //   Starting, Address,      the presence file refused or unwritable,     Idle, or Starting
    //     Router, Ending          or the run told: it ends                     when a click waits
    //   Starting                the waiting click's turn                     Address or Server
    //   any                     the close's publication begins               Starting
    //
    // Idle: no run under way and none about to start. Starting: a run has begun and shows
    // nothing yet (an offline run writing its file), or a click queued behind the run that
    // ended starts at the event loop's next turn. Address: an online run asks the address
    // services (and the router, at once). Router: the address is in and the router's answer is
    // awaited, within the run's wait. Server: the presence file goes up. Answer: the user is
    // asked about the key the server showed. Ending: the run's outcome is being told (its
    // status shows).
    enum class Phase { Idle, Starting, Address, Router, Server, Answer, Ending };
    // Who started the run under way.
    enum class Origin { Click, Tick, Close };
    // The close's offline publication: none; waiting for the run under way (within its limit);
    // going out (the run under way is its own); given up, having been unable to write the
    // presence file (the next close does not publish, until another run has begun).
    enum class ClosePhase { None, Waiting, Publishing, GaveUp };

    // The run under way, or the last one.
    struct Run {
        // Every run gets a new number; a result that comes for another number is dropped.
        uint64_t number = 0;
        Origin origin = Origin::Click;
        // Goes online (the counter became 1) or offline.
        bool online = false;
        QElapsedTimer clock;
        // The router's wait: the port asked for and what was left of the wait.
        int routerPort = 0;
        int routerLeftMs = 0;
        // The upload: host:port, and its protocol (which key a question is about).
        std::string server;
        UploadProtocol protocol = UploadProtocol::Ftp;
        // The record the run wrote.
        std::string record;
    };

    void enter(Phase next);
    static bool takes(Phase from, Phase to);
    // The phase waits for something the status line names.
    static bool shown(Phase phase);
    // Signals statusChanged when what status() or statusDetail() say has changed.
    void tell();

    void begin(Origin origin);
    void online(uint64_t run);
    void offline(uint64_t run);
    struct OnlineJoin;
    void composeWhenReady(uint64_t run, const std::shared_ptr<OnlineJoin> &join);
    void writeAndUpload(uint64_t run, int recordPort);
    void send(uint64_t run, const UploadJob &job, bool asked);
    void askAboutKey(uint64_t run, const UploadJob &job, const UploadResult &result);
    void uploaded(uint64_t run, const UploadResult &result);
    void end(uint64_t run, const std::optional<QString> &error);
    void startClosePublication();
    void setTransmitter(bool on, int intervalMs);
    void setCaption(const QString &caption);
    void setStatus(const QString &status, const std::string &reason);
    // A timed re-publication that leaves the status as it is.
    bool quietRun() const;
    QString stepText() const;

    Services Use;
    int Counter = 0;
    std::string Address;
    QString Caption = QString::fromLatin1(GoOnline);
    QString Status = QString::fromLatin1(NoUpload);
    // What the window was last told (tell()).
    QString ToldStatus = QString::fromLatin1(NoUpload);
    QString ToldDetail;
    // The transmitter's timer, which the window runs: on or off, and its interval.
    bool TransmitterOn = false;
    int TransmitterMs = 0;
    // What the friends read: an online record that this run published, set by an online upload
    // with an address in it and cleared by an offline upload (or one without an address). A
    // fact about the server, not a state of this machine.
    bool OnlineForFriends = false;
    std::string LastReason;
    std::string UploadReason;

    Phase RunPhase = Phase::Idle;
    Run Now;
    uint64_t RunNumbers = 0;
    // Clicks waiting behind the run under way.
    int Queued = 0;
    ClosePhase Close = ClosePhase::None;
    std::function<void(const std::optional<QString> &)> CloseDone;
    QTimer CloseWait;
    int CloseWaitShownMs = CloseWaitMs;
    int RouterWait = RouterWaitMs;
};
