/*
 * Computes SHA-256 digests through OpenSSL and writes them as lowercase hex. A Sha256 object takes
 * a series of update calls and then one finish; sha256 wraps that order for a single buffer.
 */
#include "base/sha256.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

namespace scrivlane::base {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // OpenSSL returns 1 on success; without a working context no digest can be made, so the process
  // stops.
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    std::fputs("SHA-256 context could not be created\n", stderr);
    std::abort();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

Sha256Bytes Sha256::finish() {
  Sha256Bytes out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  return out;
}

Sha256Bytes sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string hex_lower(const uint8_t* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xA7 gives "a7".
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string format_sha256(const Sha256Bytes& digest) { return "sha256:" + hex_lower(digest.data(), digest.size()); }

std::string sha256_text(std::string_view bytes) { return format_sha256(sha256(bytes)); }

}  // namespace scrivlane::base
