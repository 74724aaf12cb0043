/*
 * Carries a signal from its handler to the event loop through a socket pair, then emits
 * requested() there. The constructor opens the pair before installing the handlers, start()
 * attaches the notifier, and readSignals names the signal. The descriptors, the Ending flag and
 * the saved signal actions are file-wide, since a handler has no object to work on.
 */
#include "platform/SessionEnd.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// The socket pair the handler writes to: [0] is read on the event loop, [1] written by the handler.
int Pair[2] = {-1, -1};
// Set once a request is being delivered, not when a signal is merely caught, so signals that
// arrive before start() only queue.
volatile sig_atomic_t Ending = 0;

struct Caught {
    int number;
    const char *name;
    struct sigaction before;
    bool installed;
};
Caught Signals[] = {{SIGTERM, "SIGTERM", {}, false}, {SIGINT, "SIGINT", {}, false}, {SIGHUP, "SIGHUP", {}, false}};

extern "C" void onSignal(int number)
{
    if (Ending) {
        // The program is ending already: this one ends it at once, as if it were not caught.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigaction(number, &plain, nullptr);
        // The signal is blocked while its own handler runs, so the raised one takes effect as the
        // handler returns.
        raise(number);
        return;
    }
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full socket means a request is waiting already.
    [[maybe_unused]] const ssize_t written = write(Pair[1], &byte, 1);
    errno = saved;
}

const char *nameOf(int number)
{
    for (const Caught &caught : Signals) {
        if (caught.number == number)
            return caught.name;
    }
    return "a signal";
}
#endif

} // namespace

SessionEnd::SessionEnd(QObject *parent) : QObject(parent)
{
#ifndef _WIN32
    Ending = 0;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, Pair) != 0) {
        Pair[0] = Pair[1] = -1;
        return;
    }
    for (Caught &caught : Signals) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // The first call only reads the current action, so an ignored signal is left untouched and
        // its installed flag stays false.
        if (sigaction(caught.number, nullptr, &caught.before) != 0 || caught.before.sa_handler == SIG_IGN)
            continue;
        caught.installed = sigaction(caught.number, &action, nullptr) == 0;
    }
#endif
}

SessionEnd::~SessionEnd()
{
#ifndef _WIN32
    // The handlers go first: closing the sockets earlier would let one write to a closed
    // descriptor.
    for (Caught &caught : Signals) {
        if (caught.installed)
            sigaction(caught.number, &caught.before, nullptr);
        caught.installed = false;
    }
    delete Notifier;
    Notifier = nullptr;
    for (int &fd : Pair) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
#endif
}

void SessionEnd::start()
{
#ifndef _WIN32
    if (Pair[0] >= 0 && !Notifier) {
        Notifier = new QSocketNotifier(Pair[0], QSocketNotifier::Read, this);
        connect(Notifier, &QSocketNotifier::activated, this, &SessionEnd::readSignals);
    }
#endif
#if QT_CONFIG(sessionmanager)
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, &SessionEnd::commitData, Qt::DirectConnection);
#endif
}

void SessionEnd::readSignals()
{
#ifndef _WIN32
    // Up to 16 waiting signals become one request named after the oldest: bytes 15 and 2 give
    // "SIGTERM".
    unsigned char bytes[16];
    const ssize_t count = read(Pair[0], bytes, sizeof bytes);
    if (count > 0) {
        Ending = 1;
        emit requested(QString::fromLatin1(nameOf(bytes[0])));
    }
#endif
}

void SessionEnd::commitData(QSessionManager &)
{
#ifndef _WIN32
    Ending = 1;
#endif
    emit requested(QStringLiteral("the end of the desktop session"));
}
