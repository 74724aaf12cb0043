#pragma once
// The one place where an error that escapes a handler is caught and shown.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>

namespace ErrorReport {

// Runs `handler`; an exception that escapes it is shown in the default error report and the
// program goes on.
void guard(QWidget *parent, const std::function<void()> &handler);

// Connects `signal` of `sender` to `handler` of `receiver` through guard(), so every handler of
// a window reports its errors the same way.
template <typename Sender, typename Signal, typename Receiver>
QMetaObject::Connection bind(Sender *sender, Signal signal, Receiver *receiver,
                             void (Receiver::*handler)())
{
    return QObject::connect(sender, signal, receiver, [receiver, handler]() {
        guard(receiver, [&]() { (receiver->*handler)(); });
    });
}

} // namespace ErrorReport
