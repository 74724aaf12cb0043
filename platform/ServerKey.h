#pragma once
// A server's TLS certificate or SSH host key, as the user is shown it before accepting it, and
// which of the two a protocol's server shows (the question the user is asked about it).

#include <string>

// What a server shows to prove it is the one the user means, per protocol (Protocols::proof):
// nothing (plain FTP), a TLS certificate (FTPS), an SSH host key (SFTP).
enum class ServerProof { None, Certificate, HostKey };

namespace ServerProofs {

// What the question calls it: "certificate", "host key".
inline const char *noun(ServerProof proof)
{
    return proof == ServerProof::HostKey ? "host key" : "certificate";
}

// What a failure's words call it: "TLS certificate", "SSH host key".
inline const char *name(ServerProof proof)
{
    return proof == ServerProof::HostKey ? "SSH host key" : "TLS certificate";
}

} // namespace ServerProofs

struct ServerKey {
    // What kind of key, its algorithm named as ssh-keygen and openssl name it: "Ed25519 SSH host
    // key (ssh-ed25519)", or "TLS certificate for localhost, issued by localhost (RSA, 2048 bits)".
    std::string kind;
    // Its SHA-256 fingerprint in the form the usual tools print: "SHA256:" and base64 for an SSH
    // key (ssh-keygen -l), colon-separated hexadecimal pairs for a certificate
    // (openssl x509 -fingerprint -sha256).
    std::string fingerprint;
    // Why the system does not vouch for it: "self-signed certificate", "not seen before".
    std::string why;
    // The command that shows the same fingerprint on the server: "ssh-keygen -lf
    // /etc/ssh/ssh_host_ed25519_key.pub", or openssl x509 on the certificate's file.
    std::string serverCommand;
};
