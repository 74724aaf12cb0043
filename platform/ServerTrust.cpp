#include "platform/ServerTrust.h"

#include "platform/HostPort.h"
#include "platform/TransferText.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Writes upper-case hex pairs joined by colons, so the 32 bytes of SHA-256 become 64 digits and 31
// colons; a byte 0xA7 gives "A7". An empty text means the digest failed.
std::string sha256Hex(X509 *certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!X509_digest(certificate, EVP_sha256(), digest, &size))
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        if (i)
            text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The common name of a certificate's subject or issuer, else the whole name on one line.
std::string nameOf(X509_NAME *name)
{
    if (!name)
        return "?";
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at >= 0) {
        unsigned char *utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        if (size >= 0) {
            std::string text(reinterpret_cast<char *>(utf8), static_cast<size_t>(size));
            OPENSSL_free(utf8);
            return TransferText::printable(text, 100);
        }
    }
    char line[256];
    X509_NAME_oneline(name, line, sizeof line);
    return TransferText::printable(line, 100);
}

std::string certificateKind(X509 *certificate)
{
    std::string kind = "TLS certificate for " + nameOf(X509_get_subject_name(certificate)) + ", issued by "
        + nameOf(X509_get_issuer_name(certificate));
    // The key is borrowed from the certificate and must not be freed. A P-256 key adds " (ECDSA,
    // 256 bits)"; where the key cannot be decoded, this part is left out.
    if (EVP_PKEY *key = X509_get0_pubkey(certificate)) {
        const char *type = EVP_PKEY_get0_type_name(key);
        kind += std::string(" (") + (type ? ServerCheck::certificateAlgorithm(type) : "unknown key type") + ", "
            + std::to_string(EVP_PKEY_get_bits(key)) + " bits)";
    }
    return kind;
}

bool namesHost(X509 *certificate, const std::string &host)
{
    if (HostPort::isAddress(host))
        return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    return X509_check_host(certificate, host.data(), host.size(), 0, nullptr) == 1;
}

int contextIndex()
{
    static int index = -1;
    static std::once_flag once;
    // The index serves every SSL_CTX in the process, so it is reserved once, even when transfers
    // start on several threads.
    std::call_once(once, []() { index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return index;
}

} // namespace

struct ServerCheckHooks {
    static CURLcode onSslContext(CURL *, void *sslContext, void *self)
    {
        auto *context = static_cast<SSL_CTX *>(sslContext);
        // Without the stored pointer onCertificate could not find its ServerCheck, so the transfer
        // fails here.
        if (!SSL_CTX_set_ex_data(context, contextIndex(), self))
            return CURLE_SSL_CERTPROBLEM;
        // libcurl has set its own verification by now; this one decides in its place.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &onCertificate);
        return CURLE_OK;
    }

    // Called by OpenSSL for each certificate of the chain and each fault it finds; returning 0
    // ends the handshake before the login is sent.
    static int onCertificate(int preverified, X509_STORE_CTX *store)
    {
        auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto *check = ssl ? static_cast<ServerCheck *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()))
                          : nullptr;
        X509 *leaf = X509_STORE_CTX_get0_cert(store);
        if (!check || !leaf)
            return 0;
        const std::string fingerprint = sha256Hex(leaf);
        if (check->Shown.fingerprint != fingerprint) {
            check->Shown.fingerprint = fingerprint;
            check->Shown.kind = certificateKind(leaf);
            check->Shown.why.clear();
            check->Shown.serverCommand = "openssl x509 -noout -fingerprint -sha256 -in CERTIFICATE-FILE";
        }
        if (fingerprint.empty()) {
            check->Result = ServerCheck::Verdict::Unchecked;
            return 0;
        }
        if (!check->Accepted.empty()) {
            if (fingerprint != check->Accepted) {
                check->Result = ServerCheck::Verdict::Changed;
                return 0;
            }
            // The very certificate the user accepted: whatever the store thinks of it.
            X509_STORE_CTX_set_error(store, X509_V_OK);
            check->Result = ServerCheck::Verdict::Accepted;
            return 1;
        }
        if (!preverified) {
            check->Shown.why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
            check->Result = ServerCheck::Verdict::Unknown;
            return 0;
        }
        if (X509_STORE_CTX_get_error_depth(store) == 0) {
            if (!namesHost(leaf, check->Host)) {
                check->Shown.why = "issued for another name than " + TransferText::printable(check->Host);
                check->Result = ServerCheck::Verdict::Unknown;
                return 0;
            }
            check->Result = ServerCheck::Verdict::Vouched;
        }
        return 1;
    }

    static int onHostKey(void *self, int, const char *key, size_t size)
    {
        auto *check = static_cast<ServerCheck *>(self);
        const auto *blob = reinterpret_cast<const unsigned char *>(key);
        const ServerKey described = ServerCheck::describeSshKey(ServerCheck::sshKeyType(blob, size));
        check->Shown.kind = described.kind;
        check->Shown.serverCommand = described.serverCommand;
        check->Shown.fingerprint = ServerCheck::sshFingerprint(blob, size);
        check->Shown.why = "not seen before";
        if (check->Shown.fingerprint.empty()) {
            check->Result = ServerCheck::Verdict::Unchecked;
            return CURLKHMATCH_MISMATCH;
        }
        if (check->Accepted.empty()) {
            check->Result = ServerCheck::Verdict::Unknown;
            return CURLKHMATCH_MISMATCH;
        }
        if (check->Shown.fingerprint != check->Accepted) {
            check->Result = ServerCheck::Verdict::Changed;
            return CURLKHMATCH_MISMATCH;
        }
        check->Result = ServerCheck::Verdict::Accepted;
        return CURLKHMATCH_OK;
    }
};

ServerCheck::ServerCheck(ServerProof proof, std::string host, std::string accepted)
    : Proof(proof), Host(std::move(host)), Accepted(std::move(accepted))
{
}

bool ServerCheck::watch(CURL *curl)
{
    switch (Proof) {
    case ServerProof::Certificate:
        return watchTls(curl);
    case ServerProof::HostKey:
        return watchSsh(curl);
    case ServerProof::None:
        break;
    }
    return true;
}

bool ServerCheck::watchTls(CURL *curl)
{
    // The callback is handed OpenSSL's own context: only a libcurl built on OpenSSL will do.
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->ssl_version || std::strncmp(info->ssl_version, "OpenSSL/", 8) != 0)
        return false;
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &ServerCheckHooks::onSslContext) != CURLE_OK
        || curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK)
        return false;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // An accepted certificate stands for its server whatever name it carries, as an SSH host
    // key does; otherwise the name must match too.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, Accepted.empty() ? 2L : 0L);
    return true;
}

bool ServerCheck::watchSsh(CURL *curl)
{
    return curl_easy_setopt(curl, CURLOPT_SSH_HOSTKEYFUNCTION, &ServerCheckHooks::onHostKey) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_SSH_HOSTKEYDATA, this) == CURLE_OK;
}

std::string ServerCheck::sshFingerprint(const unsigned char *blob, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (!blob || !EVP_Digest(blob, size, digest, &digestSize, EVP_sha256(), nullptr))
        return {};
    // Base64 turns each 3 bytes, rounded up, into 4 characters, and EVP_EncodeBlock adds a zero
    // byte: 32 bytes need 4 * 11 + 1 = 45. Dropping the one '=' of padding leaves 43 characters.
    std::vector<unsigned char> text(4 * ((digestSize + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(text.data(), digest, static_cast<int>(digestSize));
    std::string encoded(reinterpret_cast<char *>(text.data()), static_cast<size_t>(length));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    return "SHA256:" + encoded;
}

std::string ServerCheck::sshKeyType(const unsigned char *blob, size_t size)
{
    if (!blob || size < 4)
        return {};
    // The wire form starts with a 4-byte big-endian length, then the type name: 00 00 00 0B
    // precedes the 11 characters of "ssh-ed25519".
    const size_t length = (size_t(blob[0]) << 24) | (size_t(blob[1]) << 16) | (size_t(blob[2]) << 8) | blob[3];
    // The size check above keeps size - 4 from wrapping round, so an accepted length cannot reach
    // past the blob.
    if (length == 0 || length > 64 || length > size - 4)
        return {};
    std::string type(reinterpret_cast<const char *>(blob + 4), length);
    for (const unsigned char c : type) {
        if (c <= 0x20 || c >= 0x7f)
            return {};
    }
    return type;
}

ServerKey ServerCheck::describeSshKey(const std::string &type)
{
    // OpenSSH keeps one host key per algorithm, each in a file of its own.
    struct Known {
        const char *type;
        const char *algorithm;
        const char *file;
    };
    static const Known known[] = {
        {"ssh-ed25519", "Ed25519", "/etc/ssh/ssh_host_ed25519_key.pub"},
        {"ecdsa-sha2-nistp256", "ECDSA", "/etc/ssh/ssh_host_ecdsa_key.pub"},
        {"ecdsa-sha2-nistp384", "ECDSA", "/etc/ssh/ssh_host_ecdsa_key.pub"},
        {"ecdsa-sha2-nistp521", "ECDSA", "/etc/ssh/ssh_host_ecdsa_key.pub"},
        {"ssh-rsa", "RSA", "/etc/ssh/ssh_host_rsa_key.pub"},
        {"ssh-dss", "DSA", "/etc/ssh/ssh_host_dsa_key.pub"},
    };
    ServerKey key;
    // The match is exact; a type not in the table, or an empty one, falls through to a general
    // description with a placeholder file name.
    for (const Known &k : known) {
        if (type == k.type) {
            key.kind = std::string(k.algorithm) + " SSH host key (" + type + ")";
            key.serverCommand = std::string("ssh-keygen -lf ") + k.file;
            return key;
        }
    }
    key.kind = "SSH host key (" + (type.empty() ? std::string("unknown type") : type) + ")";
    key.serverCommand = "ssh-keygen -lf HOST-KEY-FILE.pub";
    return key;
}

// Names missing from the table come back unchanged, so an unlisted key type still gets a label.
std::string ServerCheck::certificateAlgorithm(const std::string &openSslName)
{
    static const std::pair<const char *, const char *> words[] = {
        {"EC", "ECDSA"}, {"ED25519", "Ed25519"}, {"ED448", "Ed448"}, {"RSA", "RSA"}, {"RSA-PSS", "RSA-PSS"}, {"DSA", "DSA"},
    };
    for (const auto &[name, algorithm] : words) {
        if (openSslName == name)
            return algorithm;
    }
    return openSslName;
}
