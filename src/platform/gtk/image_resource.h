// An image of the shell: a GdkPixbuf behind a resource handle, made from RGBA pixels, from
// encoded bytes (any format GdkPixbuf's loaders read) or from a file, and read back as tightly
// packed RGBA pixels. Needs no display.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/gtk/resource_table.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

class Image {
 public:
  // Takes the one reference of `pixbuf` (not null).
  explicit Image(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  ~Image() { g_object_unref(pixbuf_); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  GdkPixbuf* pixbuf() const { return pixbuf_; }
  int width() const { return gdk_pixbuf_get_width(pixbuf_); }
  int height() const { return gdk_pixbuf_get_height(pixbuf_); }
  // Row by row, 4 bytes a pixel, no padding; an image without alpha answers 255 for it.
  std::vector<uint8_t> rgba() const;

 private:
  GdkPixbuf* pixbuf_;
};

// An image of `width` by `height` pixels from `rgba` (4 bytes a pixel, row by row). Refused when
// a side is not positive or the length is not 4 * width * height.
base::Result<std::shared_ptr<Image>> image_from_rgba(std::span<const uint8_t> rgba, int64_t width, int64_t height);
// Decodes `bytes` through GdkPixbuf's loaders; bytes that give no image are refused.
base::Result<std::shared_ptr<Image>> image_from_bytes(std::span<const uint8_t> bytes);
// Reads the file at `path` as the core reads every whole file (opened without blocking, a
// regular file only) and decodes it as image_from_bytes does.
base::Result<std::shared_ptr<Image>> image_from_path(std::string_view path);

// The bytes of a JSON array of whole numbers 0 to 255 (what the page sends for a byte array);
// none for anything else.
std::optional<std::vector<uint8_t>> read_byte_array(const nlohmann::json* value);

// Runs the image facilities ("image.new", "image.from_bytes", "image.from_path", "image.rgba",
// "image.size") and "resources.close" over `resources`, answering through `responder`. False,
// with nothing answered, for any other name. Main thread only.
bool run_image_facility(ResourceTable& resources, std::string_view name, const Invocation& call,
                        const Responder& responder);

}  // namespace scrivlane::platform::gtk
