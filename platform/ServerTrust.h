#pragma once
// How an upload makes sure of the server before anything is sent to it: the TLS certificate or
// SSH host key it shows (what its protocol's server shows: Protocols::proof) is checked during
// the handshake, against the system's certificate store or against the SHA-256 fingerprint the
// user accepted for it earlier. Not for app/, presence/ or about/: it brings libcurl's header.

#include "platform/ServerKey.h"

#include <curl/curl.h>

#include <string>

class ServerCheck
{
public:
    enum class Verdict {
        Unchecked, // no key was seen (the handshake did not get that far)
        Vouched,   // the system's certificate store vouches for it, host name included
        Accepted,  // it is the one the user accepted
        Unknown,   // nobody vouches for it and the user has accepted none for this server
        Changed,   // the user accepted another one for this server
    };

    // `proof` is what the server shows (a certificate or a host key); `host` the name the
    // certificate must carry; `accepted` the fingerprint the user accepted for this server,
    // empty for none.
    ServerCheck(ServerProof proof, std::string host, std::string accepted);

    // Makes libcurl check what the server shows through this object: a TLS certificate during
    // each handshake (control and data connections), an SSH host key before any
    // authentication; nothing for a server that shows neither. False when the libcurl in use
    // cannot hand it over (a certificate, where libcurl is not built on OpenSSL): the caller must
    // then not go on (CurlTransfer::setUp says so).
    bool watch(CURL *curl);

    ServerProof proof() const { return Proof; }

    Verdict verdict() const { return Result; }
    // The key the server showed (empty fields when none was seen).
    const ServerKey &shown() const { return Shown; }
    const std::string &accepted() const { return Accepted; }

    // An SSH key's fingerprint from its wire form, as ssh-keygen -l prints it.
    static std::string sshFingerprint(const unsigned char *blob, size_t size);
    // An SSH key's type name from its wire form ("ssh-ed25519"); empty when unreadable.
    static std::string sshKeyType(const unsigned char *blob, size_t size);
    // How a host key of that type is shown: its kind ("Ed25519 SSH host key (ssh-ed25519)") and
    // the command that prints its fingerprint on an OpenSSH server.
    static ServerKey describeSshKey(const std::string &type);
    // A certificate key's algorithm in the words openssl and ssh-keygen use, from OpenSSL's
    // name for it: "EC" is "ECDSA", "ED25519" is "Ed25519".
    static std::string certificateAlgorithm(const std::string &openSslName);

private:
    // libcurl's and OpenSSL's callbacks, which fill in the verdict.
    friend struct ServerCheckHooks;

    bool watchTls(CURL *curl);
    bool watchSsh(CURL *curl);

    ServerProof Proof;
    std::string Host;
    std::string Accepted;
    ServerKey Shown;
    Verdict Result = Verdict::Unchecked;
};
