// Test fixtures of the updater: gzip-compressed tar archives made with libarchive, minisign keys
// and signatures made with libsodium, certificates made with the openssl command, and a snapshot of
// a folder tree to compare byte for byte.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/testing/temp_dir.h"

namespace scrivlane::platform::testing {

// One entry of a test archive.
struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
  Kind kind = Kind::File;
  std::string path;
  std::string bytes;  // a file's content, a link's target
  unsigned mode = 0644;

  static ArchiveEntry file(std::string path, std::string bytes, unsigned mode = 0644) {
    return {Kind::File, std::move(path), std::move(bytes), mode};
  }
  static ArchiveEntry folder(std::string path) { return {Kind::Folder, std::move(path), {}, 0755}; }
  static ArchiveEntry symlink(std::string path, std::string target) {
    return {Kind::Symlink, std::move(path), std::move(target), 0777};
  }
  static ArchiveEntry hardlink(std::string path, std::string target) {
    return {Kind::Hardlink, std::move(path), std::move(target), 0644};
  }
  static ArchiveEntry fifo(std::string path) { return {Kind::Fifo, std::move(path), {}, 0644}; }
};

// The entries every installable tree needs: the program and the install marker recording the
// tree's `version` (the one the tests' manifests announce, unless told).
inline std::vector<ArchiveEntry> program_entries(std::string_view program = "#!/bin/sh\n",
                                                 std::string_view version = "0.17.0") {
  return {ArchiveEntry::folder("bin"), ArchiveEntry::file("bin/scrivlane", std::string(program), 0755),
          ArchiveEntry::file(".scrivlane-install", std::string(version) + "\n")};
}

// A gzip-compressed pax tar of `entries`, in their order.
inline std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* self, const void* data, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(data), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
        break;
      case ArchiveEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.bytes.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.bytes.c_str());
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::File && !e.bytes.empty()) archive_write_data(a, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair made with libsodium.
struct MinisignKeys {
  std::string key_id = std::string(8, '\0');
  std::string public_key = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secret_key = std::string(crypto_sign_SECRETKEYBYTES, '\0');

  MinisignKeys() {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(key_id.data(), key_id.size());
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                        reinterpret_cast<unsigned char*>(secret_key.data()));
  }

  // The public key file's text, and its Base64 as the updater settings carry it.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" + to_base64("Ed" + key_id + public_key) + "\n";
  }
  std::string settings_key() const { return to_base64(public_key_file()); }

  std::string sign_bytes(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_key.data()));
    return sig;
  }

  // The signature file of `message`: "ED" signs its BLAKE2b-512 digest, "Ed" the message itself.
  std::string signature_file(std::string_view message, std::string_view algorithm = "ED",
                             std::string trusted = "timestamp:1 file:update.tar.gz") const {
    std::string signed_part(message);
    if (algorithm == "ED") {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
      signed_part.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    std::string sig = sign_bytes(signed_part);
    std::string global = sign_bytes(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" +
           to_base64(std::string(algorithm) + key_id + sig) + "\ntrusted comment: " + trusted + "\n" +
           to_base64(global) + "\n";
  }
};

// A test CA and server certificates it signed, made with the openssl command; each server is
// named by a subjectAltName such as "IP:127.0.0.1" or "DNS:localhost".
struct TestCertificates {
  TempDir dir;
  bool made = false;
  explicit TestCertificates(const std::map<std::string, std::string>& servers) {
    std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string script = "cd '" + dir.path() + "' && openssl req -x509 " + key +
                         " -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA && ";
    for (const auto& [who, alt] : servers) {
      dir.write(who + ".ext", "subjectAltName=" + alt + "\n");
      script += fmt::format("openssl req {1} -keyout {0}.key -out {0}.csr -subj /CN={0} && ", who, key);
      script += fmt::format(
          "openssl x509 -req -in {0}.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out {0}.pem -days 2 -extfile "
          "{0}.ext && ",
          who);
    }
    script += "true";
    made = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  std::string operator/(std::string_view name) const { return dir / name; }
};

// Every entry below `root`: its relative path, then its type, permission bits and content (a
// file's bytes, a link's target). Equal snapshots are equal trees.
inline std::map<std::string, std::string> snapshot_tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string rel = fs::relative(p, root).string();
    std::string what = fmt::format("{:o} ", st.st_mode);
    if (S_ISREG(st.st_mode)) what += read_text(p.string());
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(p).string();
    out[rel] = what;
  }
  return out;
}

}  // namespace scrivlane::platform::testing
