// A status reader's own check of "mac", computed with OpenSSL rather than the guardian's code.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <string>

#include "common/sha256.h"
#include "guardian/options.h"
#include "guardian/status_document.h"

namespace Brask::Guardian {

inline std::string openssl_hmac(const StatusKey& key, const std::string& text) {
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), out, &len);
    Sha256Digest d{};
    std::copy(out, out + 32, d.begin());
    return digest_to_hex(d);
}

// Parse keeping order, drop "mac", recompute over the compact form.
inline bool mac_verifies(const std::string& text, const StatusKey& key) {
    Json d = Json::parse(text);
    const std::string mac = d.at("mac").get<std::string>();
    d.erase("mac");
    return constant_time_equal(openssl_hmac(key, d.dump()), mac);
}

}  // namespace Brask::Guardian
