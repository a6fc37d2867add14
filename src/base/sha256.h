// SHA-256 digests and their text form "sha256:" followed by 64 lowercase hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace scrivlane::base {

using Sha256Bytes = std::array<uint8_t, 32>;

// Incremental SHA-256.
class Sha256 {
 public:
  // Never throws. The library's digest context is the only allocation; when it cannot be had
  // (which happens only when memory is exhausted) the process aborts.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest; the hasher must not be used afterwards.
  Sha256Bytes finish();

 private:
  evp_md_ctx_st* ctx_;
};

Sha256Bytes sha256(std::string_view bytes);

// 64 lowercase hex digits.
std::string hex_lower(const uint8_t* bytes, size_t n);

// "sha256:" + 64 lowercase hex digits of the given digest.
std::string format_sha256(const Sha256Bytes& digest);

// "sha256:" + hex of SHA-256 of `bytes`.
std::string sha256_text(std::string_view bytes);

}  // namespace scrivlane::base
