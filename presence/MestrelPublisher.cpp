// The publisher: the Go Online / Go Offline toggle, the transmitter, and the close's offline
// publication.
//
// A publish run is a chain of steps on the user-interface thread with its two network waits
// (the address discovery and the FTP upload) on worker threads in between. Each step runs as
// soon as the wait before it ends, in whichever event loop is turning, so a run never waits for
// a handler that happens to run inside its wait (a modal dialog, a receive pass, the close).
//
// One run at a time: a transmitter tick during a run is dropped (the next tick publishes
// anyway), a click during a run is queued and runs when the run under way has finished, and the
// close's offline publication waits for the run under way and every click queued behind it.
#include "app/UnitMestrel.h"

#include "platform/Background.h"
#include "platform/ErrorReport.h"
#include "platform/FtpUploader.h"
#include "presence/PresenceRecord.h"
#include "platform/Text8.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <exception>

namespace {
const char *const OnlineOk = "FTP OK! (You are ONLINE)";
const char *const OfflineOk = "FTP OK! (You are OFFLINE)";
const char *const Problem = "PROBLEM!";
const char *const GoOnline = "Go Online";
const char *const GoOffline = "Go Offline";

struct ScopedFlag {
    explicit ScopedFlag(bool &flag) : Flag(flag) { Flag = true; }
    ~ScopedFlag() { Flag = false; }
    bool &Flag;
};
} // namespace

class PublishRun : public std::enable_shared_from_this<PublishRun>
{
public:
    // Starts one run. With `errorsToCaller` the starter waits for `done` and raises `error`
    // itself; otherwise the run shows its own error in the default error report. `afterward`
    // runs once the run has finished without an error.
    static std::shared_ptr<PublishRun> begin(TFormMestrel &window, bool errorsToCaller,
                                             std::function<void()> afterward)
    {
        auto run = std::shared_ptr<PublishRun>(new PublishRun(window, errorsToCaller, std::move(afterward)));
        window.PublishRunning = true;
        if (!window.PublisherIdle || window.PublisherIdle->isDone())
            window.PublisherIdle = std::make_shared<Completion>();
        run->step([&]() { run->start(); });
        return run;
    }

    Completion done;
    std::exception_ptr error;

private:
    PublishRun(TFormMestrel &window, bool errorsToCaller, std::function<void()> afterward)
        : W(&window), ErrorsToCaller(errorsToCaller), Afterward(std::move(afterward))
    {
    }

    // Runs one step; an error that escapes it ends the run.
    template <typename Fn>
    void step(Fn &&fn)
    {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
            finish();
        }
    }

    void start()
    {
        W->SetClickCounter(W->ClickCounter() + 1);
        if (W->ClickCounter() == 1)
            online();
        else
            offline();
    }

    void online()
    {
        const int interval = W->JvSpinEditRefreshTransmit->value() * 1000;
        TFormMestrel::setTimerInterval(W->TimerTransmitter, interval);
        if (!W->TimerTransmitter.isActive())
            W->TimerTransmitter.start();
        W->ProgressBarTransmit->setMaximum(interval);
        auto self = shared_from_this();
        W->discoverWanIpThen([self](const std::string &address) {
            if (!self->W)
                return self->done.finish();
            self->step([&]() {
                self->W->EditWanIp->setText(fromText8(address));
                self->writeAndUpload(true);
            });
        });
    }

    void offline()
    {
        W->TimerTransmitter.stop();
        W->EditWanIp->setText(QString::fromLatin1(Presence::Offline));
        writeAndUpload(false);
    }

    void writeAndUpload(bool goingOnline)
    {
        const QString fileName = W->RozezizudList->text();
        const std::string local = toText8(W->localPath(fileName));
        // A file that cannot be written ends the run here: nothing is sent.
        WritePresenceFile(local, ComposePresenceRecord(toText8(W->EditWanIp->text()),
                                                       W->JvSpinEditPortRozezizud->value(),
                                                       toText8(W->EditNickName->text())));
        FtpUpload job;
        job.host = toText8(W->EditHost->text());
        job.user = toText8(W->EditUser->text());
        job.password = toText8(W->JvEditPassword->text());
        job.passive = W->CheckBoxPassiveMode->isChecked();
        job.port = W->JvDBSpinEditPort->value();
        job.remoteName = toText8(W->EditPath->text() + fileName);
        job.localFile = local;
        auto self = shared_from_this();
        Background::start<FtpResult>([job]() { return FtpUploader::upload(job); },
                                     [self, goingOnline](FtpResult &&result) {
                                         self->step([&]() { self->afterUpload(goingOnline, result); });
                                     });
    }

    void afterUpload(bool goingOnline, const FtpResult &result)
    {
        if (!W)
            return finish();
        if (result.ok) {
            W->LabelStatusFtp->setText(QString::fromLatin1(goingOnline ? OnlineOk : OfflineOk));
            W->ButtonOnlineOffline->setText(QString::fromLatin1(goingOnline ? GoOffline : GoOnline));
        } else {
            W->LabelStatusFtp->setText(QString::fromLatin1(Problem));
        }
        if (!goingOnline) {
            W->SetClickCounter(0);
            W->ButtonOnlineOffline->setText(QString::fromLatin1(GoOnline));
        }
        finish();
    }

    void finish()
    {
        if (Finished)
            return;
        Finished = true;
        QPointer<TFormMestrel> window = W;
        if (window) {
            if (!error && Afterward)
                Afterward();
            if (window->PendingClicks > 0 && !window->ClosingPublication) {
                // The next queued click runs as soon as the event loop turns; the publisher stays
                // busy until then, so no tick or close slips in between.
                --window->PendingClicks;
                QMetaObject::invokeMethod(
                    window.data(),
                    [window]() {
                        if (window)
                            begin(*window, false, {});
                    },
                    Qt::QueuedConnection);
            } else {
                window->PendingClicks = 0;
                window->PublishRunning = false;
                if (window->PublisherIdle)
                    window->PublisherIdle->finish();
            }
        }
        done.finish();
        if (error && !ErrorsToCaller && window) {
            const std::exception_ptr failure = error;
            ErrorReport::guard(window, [&]() { std::rethrow_exception(failure); });
        }
    }

    QPointer<TFormMestrel> W;
    const bool ErrorsToCaller;
    std::function<void()> Afterward;
    bool Finished = false;
};

void TFormMestrel::ButtonOnlineOfflineClick()
{
    if (PublishRunning) {
        // Not lost: it runs when the run under way has finished. Clicks during the close's
        // offline publication are dropped, so nothing goes online behind it.
        if (!ClosingPublication)
            ++PendingClicks;
        return;
    }
    PublishRun::begin(*this, false, {});
}

void TFormMestrel::Transmitter()
{
    // A tick during a run is dropped; the run under way publishes a fresh record anyway.
    if (PublishRunning)
        return;
    SetClickCounter(0);
    PublishRun::begin(*this, false, [this]() { TransmitElapsed = 0; });
}

void TFormMestrel::PublishOfflineOnClose()
{
    while (PublishRunning) {
        const std::shared_ptr<Completion> idle = PublisherIdle;
        if (!idle || !idle->wait())
            return; // the program is ending
    }
    ScopedFlag closing(ClosingPublication);
    PendingClicks = 0;
    SetClickCounter(1);
    const auto run = PublishRun::begin(*this, true, {});
    if (!run->done.wait())
        return;
    if (run->error)
        std::rethrow_exception(run->error);
}
