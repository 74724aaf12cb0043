// Systems whose route table the program does not read: no router is looked for.

#include "platform/RouterClient.h"

namespace RouterClient {

std::optional<Route> defaultRoute(std::string *why)
{
    if (why)
        *why = "finding the router is not done on this system";
    return std::nullopt;
}

} // namespace RouterClient
