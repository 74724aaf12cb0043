// Ending on SIGTERM, SIGINT and SIGHUP: the handler writes the signal's number to a socket pair,
// which a notifier reads on the event loop.

#include "platform/SessionEnd.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket pair the handler writes to: [0] is read on the event loop, [1] written by the handler.
int Pair[2] = {-1, -1};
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
        raise(number);
        return;
    }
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

} // namespace

SessionEnd::SessionEnd(QObject *parent) : QObject(parent)
{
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
        if (sigaction(caught.number, nullptr, &caught.before) != 0 || caught.before.sa_handler == SIG_IGN)
            continue;
        caught.installed = sigaction(caught.number, &action, nullptr) == 0;
    }
}

SessionEnd::~SessionEnd()
{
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
}

void SessionEnd::listen()
{
    if (Pair[0] >= 0 && !Notifier) {
        auto *notifier = new QSocketNotifier(Pair[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &SessionEnd::deliver);
        Notifier = notifier;
    }
}

void SessionEnd::deliver()
{
    unsigned char bytes[16];
    const ssize_t count = read(Pair[0], bytes, sizeof bytes);
    if (count > 0) {
        Ending = 1;
        emit requested(QString::fromLatin1(nameOf(bytes[0])));
    }
}

void SessionEnd::markEnding()
{
    Ending = 1;
}
