// Build-time tool: compresses every file of a frontend folder with Brotli and writes a C++ source
// that embeds the compressed files by assembler .incbin, together with the table that names each
// file's path and MIME type.
//
// Usage: embed_frontend INPUT_DIR OUTPUT_DIR NAME QUALITY
// Writes OUTPUT_DIR/NAME/{n}.br for the n-th file (in path order) and OUTPUT_DIR/NAME.cpp, which
// defines `platform::EmbeddedFrontend scrivlane::config::NAME()`. A file is rewritten only when
// its bytes change, so an unchanged frontend rebuilds nothing. The source carries the SHA-256 of
// each compressed file inside its assembler text: a compiler cache that does not follow .incbin
// still sees a changed file as a changed source.
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` to `path` unless it already holds exactly them.
void write_if_changed(const fs::path& path, const std::string& bytes) {
  if (fs::exists(path) && read_bytes(path) == bytes) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "embed_frontend: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string compress(const std::string& bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  size_t size = out.size();
  const int window = bytes.size() > (1u << 22) ? BROTLI_MAX_WINDOW_BITS : BROTLI_DEFAULT_WINDOW;
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::fprintf(stderr, "embed_frontend: compression failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

std::string mime_type(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Type {
    const char* ext;
    const char* mime;
  };
  static const Type kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},         {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},      {".ico", "image/x-icon"},
      {".json", "application/json"}, {".map", "application/json"}, {".wasm", "application/wasm"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".txt", "text/plain"},       {".xml", "application/xml"},
  };
  for (const Type& t : kTypes) {
    if (ext == t.ext) return t.mime;
  }
  return "application/octet-stream";
}

// `text` as a C++ string literal.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: embed_frontend INPUT_DIR OUTPUT_DIR NAME QUALITY\n");
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path output = argv[2];
  const std::string name = argv[3];
  const int quality = std::atoi(argv[4]);
  if (!fs::is_directory(input)) {
    std::fprintf(stderr, "embed_frontend: %s is not a folder\n", input.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(input)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "embed_frontend: %s holds no files\n", input.c_str());
    return 1;
  }
  const fs::path blobs = output / name;
  fs::create_directories(blobs);

  std::ostringstream asm_text;
  std::ostringstream decls;
  std::ostringstream table;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string compressed = compress(read_bytes(files[i]), quality);
    const fs::path blob = fs::absolute(blobs / (std::to_string(i) + ".br"));
    write_if_changed(blob, compressed);
    const std::string symbol = "scrivlane_frontend_" + name + "_" + std::to_string(i);
    asm_text << "    \".balign 16\\n\"\n"
             << "    \".globl " << symbol << "\\n.hidden " << symbol << "\\n\"\n"
             << "    \".globl " << symbol << "_end\\n.hidden " << symbol << "_end\\n\"\n"
             << "    \"" << symbol << ":\\n\"\n"
             << "    \".incbin \\\"" << blob.string() << "\\\"  # sha256 " << sha256_hex(compressed) << "\\n\"\n"
             << "    \"" << symbol << "_end:\\n\"\n";
    decls << "extern \"C\" __attribute__((visibility(\"hidden\"))) const char " << symbol << "[];\n"
          << "extern \"C\" __attribute__((visibility(\"hidden\"))) const char " << symbol << "_end[];\n";
    const std::string path = "/" + fs::relative(files[i], input).generic_string();
    table << "  frontend.add(" << literal(path) << ", {std::string_view(" << symbol << ", static_cast<size_t>("
          << symbol << "_end - " << symbol << ")), " << literal(mime_type(files[i])) << "});\n";
  }

  std::ostringstream source;
  source << "// Generated by embed_frontend from " << input.string() << "; do not edit.\n"
         << "#include \"platform/shell/embedded_frontend.h\"\n\n"
         << "__asm__(\n"
         << "    \".pushsection .rodata.scrivlane_frontend_" << name << ",\\\"a\\\",@progbits\\n\"\n"
         << asm_text.str() << "    \".popsection\\n\");\n\n"
         << decls.str() << "\nnamespace scrivlane::config {\n\n"
         << "platform::EmbeddedFrontend " << name << "() {\n"
         << "  platform::EmbeddedFrontend frontend;\n"
         << table.str() << "  return frontend;\n}\n\n}  // namespace scrivlane::config\n";
  write_if_changed(output / (name + ".cpp"), source.str());
  return 0;
}
