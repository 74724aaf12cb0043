#pragma once
// A proposal for the user's own address for friends, from where the presence file is uploaded.
// Only a guess that holds on the common shared web hosts is made: the FTP server is "ftp." (or
// "ftps.", "sftp.") in front of a domain whose web server is "www." in front of it, and the file
// goes into the web root folder the login lands beside ("public_html/", "htdocs/", ...), which
// the web server serves as its root. Anything else gives no proposal. A proposal is only ever
// offered to the user, never taken without his word.

#include <optional>
#include <string>
#include <string_view>

namespace AddressGuess {

// The folders, relative to the login folder, that common web hosts serve as the web root.
inline constexpr std::string_view WebRoots[] = {"public_html", "htdocs", "httpdocs", "www", "html"};

// The http:// address at which the file uploaded as `remoteName` (the path and file name as
// sent, relative to the login folder) to the server `host` is most likely served, e.g.
// ftp.example.net and "public_html/rozezizud/ZoziRuva.txt" give
// "http://www.example.net/rozezizud/ZoziRuva.txt"; nothing when there is no sound guess.
std::optional<std::string> propose(std::string_view host, std::string_view remoteName);

} // namespace AddressGuess
