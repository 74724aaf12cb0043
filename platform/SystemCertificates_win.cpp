#include "platform/SystemCertificates.h"

namespace SystemCertificates {

// The certificates of the Windows store (its root authorities, kept current by Windows Update),
// handed to OpenSSL for the transfer.
void use(CURL *curl)
{
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

} // namespace SystemCertificates
