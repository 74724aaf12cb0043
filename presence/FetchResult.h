#pragma once
// A fetch result: the body of a successful reply, byte for byte, or the literal "ERROR" after
// any failure. The address discovery and the friends list both read pages this way.

#include "platform/HttpClient.h"

#include <string>

namespace Presence {

inline constexpr const char *FetchFailed = "ERROR";

inline std::string fetchResult(HttpResult &&result)
{
    return result.ok ? std::move(result.body) : std::string(FetchFailed);
}

} // namespace Presence
