// The page's files as the application carries them: each stored compressed in the Brotli format
// inside the program image, keyed by its path below the frontend's root, with its MIME type.
// The shell serves them from memory through its frontend scheme, decompressing one per request.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

struct EmbeddedFile {
  std::string_view brotli;     // the compressed bytes, in storage that lives as long as the process
  std::string_view mime_type;  // "text/html", "text/javascript", …
};

class EmbeddedFrontend {
 public:
  // Adds the file at `path` ("/index.html", "/assets/…"); a later file of the same path replaces it.
  void add(std::string path, EmbeddedFile file) { files_[std::move(path)] = file; }

  // The file a request for `path` is answered with: "/" is "/index.html"; a query or fragment is
  // not part of `path`. Null when the table holds no such file.
  const EmbeddedFile* find(std::string_view path) const;

  const std::map<std::string, EmbeddedFile, std::less<>>& files() const { return files_; }
  bool empty() const { return files_.empty(); }

 private:
  std::map<std::string, EmbeddedFile, std::less<>> files_;
};

// The bytes `compressed` holds. Fails with "the embedded file does not decompress" when it is
// not one complete Brotli stream.
base::Result<std::string> decompress_embedded(std::string_view compressed);

}  // namespace scrivlane::platform
