// Minisign signatures of update archives, verified with libsodium.
//
// A public key file is an "untrusted comment:" line and the Base64 of "Ed", the 8-byte key id and
// the 32-byte Ed25519 key. A signature file is an "untrusted comment:" line, the Base64 of the
// algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 digest is), the key id and the
// 64-byte signature, a "trusted comment: " line, and the Base64 of the global signature over the
// signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads a minisign public key file's text: its comment line and its key line.
base::Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text);

// Verifies `message` against the signature file `signature_file` with `key`: the key ids must be
// equal, the algorithm "Ed" or "ED", the signature and the global signature good. Anything else is
// refused with a message saying what failed.
base::Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                   std::string_view message);

// Decodes standard Base64 (with padding; blanks and line ends around it ignored).
base::Result<std::string> decode_base64(std::string_view text);

}  // namespace scrivlane::platform
