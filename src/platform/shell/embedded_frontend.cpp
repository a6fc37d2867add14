/*
 * Finds an embedded file by path and unpacks Brotli data into a string in memory. The two steps
 * are separate: find returns the compressed entry, and its bytes are then given to
 * decompress_embedded.
 */
#include "platform/shell/embedded_frontend.h"

#include <brotli/decode.h>

#include <memory>

namespace scrivlane::platform {

const EmbeddedFile* EmbeddedFrontend::find(std::string_view path) const {
  if (path == "/") path = "/index.html";
  auto it = files_.find(path);
  // The pointer leads into the map, so it is valid only as long as the table is.
  return it == files_.end() ? nullptr : &it->second;
}

base::Result<std::string> decompress_embedded(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return base::fail("the embedded file does not decompress");
  std::string out;
  size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  // Text compresses to a quarter or less; the output grows by doubling from there.
  out.resize(std::max<size_t>(compressed.size() * 4, 4096));
  // Kept as an offset because resize may move the buffer; next_out is worked out anew on each
  // pass.
  size_t written = 0;
  for (;;) {
    size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left after the end of the stream are an error too.
      if (available_in != 0) return base::fail("the embedded file does not decompress");
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // 1000 compressed bytes start with 4096 bytes of room, then 8192, then 16384.
      out.resize(out.size() * 2);
      continue;
    }
    // A truncated stream also ends here: all input was offered at once, so a request for more
    // cannot be met.
    return base::fail("the embedded file does not decompress");
  }
}

}  // namespace scrivlane::platform
