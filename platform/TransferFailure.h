#pragma once
// Why a network transfer failed, by kind. The result's `reason` says the same in words a user
// understands, with the server's reply where there is one.

enum class TransferFailure {
    None,          // it worked
    Setup,         // refused before anything was sent: an unusable address, name or local file
    HostNotFound,  // the host name does not resolve
    Refused,       // the host answered that nothing listens on the port
    Unreachable,   // no way to the host, or another failure to connect
    NoAnswer,      // a time limit ran out
    Broken,        // the connection broke off, or closed without a reply
    Tls,           // the TLS handshake failed or the certificate was not accepted
    HttpStatus,    // an HTTP reply other than 2xx
    Redirect,      // an HTTP reply pointing elsewhere, which is not followed
    TooLarge,      // more bytes than the size limit
    LoginRefused,  // the FTP server refused the user name or password
    NotStored,     // the FTP server would not store the file: folder missing or not writable
    Protocol,      // a reply the client did not expect
    UnknownServerKey, // the server's certificate or SSH host key is one the system cannot vouch
                      // for and the user has not accepted: nothing was sent to it
    ServerKeyChanged, // the server shows another certificate or SSH host key than the one the
                      // user accepted for it: nothing was sent to it
    Cancelled,     // the owner or the program gave up on it
};
