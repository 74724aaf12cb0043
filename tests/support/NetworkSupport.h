#pragma once
// For tests of the network layer: one transfer on a Network of its own, waited for while the
// event loop turns.

#include "platform/Network.h"

#include <QTest>

#include <optional>

namespace TestSupport {

namespace detail {
template <typename Result, typename Start>
Result startAndWait(long limitMs, Start start)
{
    Network network;
    QObject owner;
    std::optional<Result> got;
    start(network, owner, [&got](Result result) { got = std::move(result); });
    if (!QTest::qWaitFor([&got]() { return got.has_value(); }, static_cast<int>(limitMs) + 10000)) {
        QTest::qFail("the transfer gave no result within its limit", __FILE__, __LINE__);
        return Result{};
    }
    return std::move(*got);
}
} // namespace detail

// A fetch's answer: a 200 page with this body, for code that takes its fetch as a function.
inline HttpResult servedPage(const QByteArray &body)
{
    HttpResult result;
    result.ok = true;
    result.status = 200;
    result.body = body.toStdString();
    return result;
}

// One GET through a Network.
inline HttpResult getAndWait(const std::string &url, const HttpLimits &limits = {})
{
    return detail::startAndWait<HttpResult>(limits.totalTimeoutMs, [&](Network &network, QObject &owner, auto then) {
        network.get(&owner, url, limits, then);
    });
}

// One upload through a Network.
inline FtpResult uploadAndWait(const FtpUpload &job, const FtpLimits &limits = {})
{
    return detail::startAndWait<FtpResult>(limits.totalTimeoutMs, [&](Network &network, QObject &owner, auto then) {
        network.upload(&owner, job, limits, then);
    });
}

} // namespace TestSupport
