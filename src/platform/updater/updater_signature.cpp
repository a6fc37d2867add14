/*
 * Decodes Base64, reads minisign public keys and checks a message against a minisign signature
 * file through libsodium. Texts are cut into lines, the Base64 lines are decoded to records of
 * fixed size, and their fields are taken by offset. Verification goes from the form of the file to
 * the key id, then to the signature over the message and last to the global signature; the first
 * failure ends it.
 */
#include "platform/updater/updater_signature.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace scrivlane::platform {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The final blank belongs to the prefix: verify_minisign cuts off this many characters, and the
// global signature covers what is left.
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front()) != nullptr) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back()) != nullptr) s.remove_suffix(1);
  return s;
}

// The lines of `text`, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. Blank lines at the end are dropped,
  // those between others still count: "a\r\n\nb\n\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // Without this stop, npos + 1 would wrap to 0 and the loop would take the last line again
    // without end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads; it answers 1 when the library was
  // started already, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

base::Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return base::fail("the signature library could not start");
  text = trim(text);
  // Four characters give three bytes, and 3 more leave room for a remainder: a 42-byte key is 56
  // characters and gets 45 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still answers 0, so
  // "AAAA*" is refused by the comparison of `end`.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return base::fail("not Base64");
  }
  out.resize(length);
  return out;
}

base::Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text) {
  std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return base::fail("the public key is not a minisign public key file");
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != 42) return base::fail("the public key is not a minisign public key");
  if (bytes->compare(0, 2, "Ed") != 0) return base::fail("the public key is not an Ed25519 key");
  MinisignPublicKey key;
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the size check above keeps both
  // copies in bounds.
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

base::Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                   std::string_view message) {
  if (!sodium_ready()) return base::fail("the signature library could not start");
  std::vector<std::string_view> lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return base::fail("the signature is not a minisign signature file");
  auto signature = decode_base64(lines[1]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (!signature || signature->size() != 74) return base::fail("the signature is not a minisign signature");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return base::fail("the trusted comment's signature is not one");

  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data());
  // The id is a mere label that gives a wrong key its own message; the proof is the signature
  // check below.
  if (std::memcmp(sig + 2, key.key_id.data(), 8) != 0) return base::fail("the archive is signed with another key");
  const unsigned char* ed = sig + 10;

  bool prehashed = false;
  if (signature->compare(0, 2, "ED") == 0) {
    prehashed = true;
  } else if (signature->compare(0, 2, "Ed") != 0) {
    return base::fail("the signature's algorithm is not supported");
  }

  int verified = -1;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // The digest's length is an input of BLAKE2b, so it must stay at the 64 bytes the signer used.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    verified = crypto_sign_verify_detached(ed, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(ed, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                           key.key.data());
  }
  if (verified != 0) return base::fail("the archive's signature does not verify");

  std::string_view trusted = lines[2].substr(kTrusted.size());
  // Rebuilds the signed bytes: the raw signature, then the comment without its prefix. "trusted
  // comment: v2" gives 64 + 2 = 66 bytes.
  std::string covered;
  covered.reserve(64 + trusted.size());
  covered.append(reinterpret_cast<const char*>(ed), 64);
  covered.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0) {
    return base::fail("the trusted comment's signature does not verify");
  }
  return {};
}

}  // namespace scrivlane::platform
