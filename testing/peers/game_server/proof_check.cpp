/*
 * Recomputes with OpenSSL the values a server needs to check a client's device proof and join
 * password. server_proof_digest hashes the exchanged fields, among them a serial of the kind
 * server_device_serial derives. The digest is then what server_verify_signature checks and what
 * server_join_proof ties the password to. Nothing is kept between calls.
 */
#include "testing/peers/game_server/proof_check.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "common/session_labels.h"

namespace Brask::Testing {
namespace {

Bytes32 sha(const std::vector<std::uint8_t>& data) {
  Bytes32 out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

void put(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

// The serial is the first 16 bytes of the labelled hash as 32 lowercase hex digits, high half
// first: 0xA5 gives "a5".
std::string server_device_serial(const Bytes64& public_key) {
  std::vector<std::uint8_t> data;
  put(data, Net::kDeviceSerialLabel);
  data.insert(data.end(), public_key.begin(), public_key.end());
  const Bytes32 digest = sha(data);
  static const char* hex = "0123456789abcdef";
  std::string serial;
  for (int i = 0; i < 16; ++i) {
    serial.push_back(hex[digest[i] >> 4]);
    serial.push_back(hex[digest[i] & 15]);
  }
  return serial;
}

Bytes32 server_proof_digest(std::uint16_t version, std::uint64_t challenge_id, const Bytes32& nonce,
                            const Bytes64& public_key, std::string_view serial, std::string_view server_id,
                            std::string_view player_name) {
  std::vector<std::uint8_t> data;
  put(data, Net::kDeviceProofLabel);
  data.push_back(std::uint8_t(version >> 8));
  data.push_back(std::uint8_t(version));
  // High byte first, like the version above and unlike the packets' little-endian fields; a
  // changed order changes the digest.
  for (int i = 7; i >= 0; --i) data.push_back(std::uint8_t(challenge_id >> (8 * i)));
  data.insert(data.end(), nonce.begin(), nonce.end());
  data.insert(data.end(), public_key.begin(), public_key.end());
  for (std::string_view text : {serial, server_id, player_name}) {
    // The length byte keeps neighbouring texts apart: without it "ab", "c" and "a", "bc" would
    // hash alike.
    data.push_back(std::uint8_t(text.size()));
    put(data, text);
  }
  return sha(data);
}

bool server_verify_signature(const Bytes64& public_key, const Bytes32& digest, const Bytes64& signature) {
  // 0x04 marks an uncompressed point, X then Y.
  unsigned char point[65] = {0x04};
  std::memcpy(point + 1, public_key.data(), 64);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  bool ok = false;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // EVP_PKEY_verify takes a DER signature, so the raw r and s are repacked first. set0 hands
    // both numbers to sig, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int der_length = i2d_ECDSA_SIG(sig, &der);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pkey, nullptr);
    // The calls are compared with 1 because OpenSSL may report failure as 0 or as a negative
    // value.
    ok = der_length > 0 && vctx && EVP_PKEY_verify_init(vctx) == 1 &&
         EVP_PKEY_verify(vctx, der, std::size_t(der_length), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(vctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
  }
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

// The key hashes label, server id and password with zero bytes between them, so the same password
// gives another key for another server id. The HMAC message carries the digest, so a proof made
// for one digest does not fit another.
Bytes32 server_join_proof(std::string_view password, std::string_view server_id, const Bytes32& digest) {
  std::vector<std::uint8_t> key_input;
  put(key_input, Net::kJoinPasswordKeyLabel);
  key_input.push_back(0);
  put(key_input, server_id);
  key_input.push_back(0);
  put(key_input, password);
  const Bytes32 key = sha(key_input);
  std::vector<std::uint8_t> message;
  put(message, Net::kJoinPasswordProofLabel);
  message.push_back(0);
  message.insert(message.end(), digest.begin(), digest.end());
  Bytes32 out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), message.data(), message.size(), out.data(), &length);
  return out;
}

}  // namespace Brask::Testing
