#include "platform/SystemCertificates.h"

namespace SystemCertificates {

// libcurl's own default: the CA file and folder OpenSSL was built with (/etc/ssl/certs).
void use(CURL *) {}

} // namespace SystemCertificates
