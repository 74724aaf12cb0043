#pragma once
// The router's UPnP description and SOAP replies read with miniupnpc's readers (its XML parser is
// the library's), with the checks this program adds: each buffer is bounded and padded before the
// library sees it, service types and addresses are taken only in the forms expected, and the
// control address must lie on the gateway itself. No I/O here.
//
// miniupnpc's API has changed over the releases (Debian 12 ships API 17, later releases API 18
// and up, where UPNP_GetValidIGD takes two more arguments and numbers its results anew); the
// readers used here are the same in all of them, and the network calls that differ are not used,
// since their HTTP has neither a size limit nor an overall time limit.

#include "platform/RouterClient.h"

#include <string>
#include <vector>

namespace RouterReplies {

// The WAN connection services (WANIPConnection, WANPPPConnection) that a root description read
// from `descriptionUrl` lists, in its order, each with its control address made absolute. Only
// services whose control address is an http:// address on `gateway` are kept; `why` says why
// none was, when none was.
std::vector<RouterClient::Gateway> gatewayServices(const std::string &description, const std::string &descriptionUrl,
                                                   Ipv4::Address gateway, std::string *why);

// A SOAP reply with HTTP status `status`: ok with the values named in `wanted` (each at most 127
// bytes, as the library keeps them), or the router's UPnP error code and description.
RouterClient::UpnpReply soapReply(long status, const std::string &body, const std::vector<std::string> &wanted);

// A NAT-PMP result code in plain words: "3 (network failure: the router has no public address)".
std::string natpmpResult(int code);
// A UPnP error in plain words: "718 (ConflictInMappingEntry)".
std::string upnpError(int code, const std::string &description);

} // namespace RouterReplies
