/*
 * Makes images from raw pixels, encoded bytes or files and serves the page's calls on them. A
 * call's arguments are checked first, then one of three makers builds the image, and the resource
 * table keeps it; the page receives the handle the table gave. Later calls for pixels, size or
 * closing look the image up by that handle. A file goes through the same decoder as bytes do.
 * Failures travel back as a result's text and become the rejection, so a refused image never
 * enters the table.
 */
#include "platform/gtk/image_resource.h"

#include <cstring>

#include <fmt/format.h>

#include "platform/durable_file.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

std::vector<uint8_t> Image::rgba() const {
  const int w = width();
  const int h = height();
  const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf_);
  // Rows may be padded: an RGB image 2 pixels wide uses 6 bytes a row, but GdkPixbuf may space its
  // rows 8 bytes apart.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf_);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf_);
  // The sides are widened before they are multiplied, so a large image does not overflow int.
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  uint8_t* dst = out.data();
  for (int y = 0; y < h; ++y) {
    const guint8* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    // Such a row already has the output's layout and is copied whole, without its padding.
    if (channels == 4 && alpha) {
      std::memcpy(dst, row, static_cast<size_t>(w) * 4);
      dst += static_cast<size_t>(w) * 4;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const guint8* px = row + static_cast<ptrdiff_t>(x) * channels;
      *dst++ = px[0];
      *dst++ = px[1];
      *dst++ = px[2];
      *dst++ = alpha ? px[3] : 255;
    }
  }
  return out;
}

base::Result<std::shared_ptr<Image>> image_from_rgba(std::span<const uint8_t> rgba, int64_t width, int64_t height) {
  // The limit comes before any arithmetic. At most 65536 * 65536 * 4 = 2^34 bytes can result,
  // whereas sides of 2^40 would wrap the product; it also lets both sides fit an int.
  constexpr int64_t kMaxSide = 1 << 16;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return base::fail(fmt::format("an image of {} by {} pixels cannot be made", width, height));
  const uint64_t expected = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  // The exact match keeps the row copies below inside `rgba`; a 2 by 2 image needs 16 bytes.
  if (rgba.size() != expected)
    return base::fail(
        fmt::format("the RGBA data of a {} by {} image holds {} bytes, not {}", width, height, rgba.size(), expected));
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width), static_cast<int>(height));
  if (!pixbuf) return base::fail(fmt::format("an image of {} by {} pixels cannot be made", width, height));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  // The source is packed, while the pixbuf sets its own distance between rows, so each row is
  // placed separately.
  for (int64_t y = 0; y < height; ++y) {
    std::memcpy(pixels + y * stride, rgba.data() + static_cast<size_t>(y) * row_bytes, row_bytes);
  }
  return std::make_shared<Image>(pixbuf);
}

base::Result<std::shared_ptr<Image>> image_from_bytes(std::span<const uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // Empty input is never written; it leaves `ok` false and ends with the default reason.
  bool ok = !bytes.empty() && gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // Closed in every case: a loader that is not closed complains when it is finalised.
  GError* close_error = nullptr;
  // The close stands before `&& ok` so that it runs even after a failed write. Data that stops too
  // early may show up only here. After a failed write no second error is asked for, so the first
  // stays the reason.
  ok = gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr) && ok;
  // Copies the message, since the errors are freed next.
  std::string reason = error ? error->message : close_error ? close_error->message : "no image in the bytes";
  if (error) g_error_free(error);
  if (close_error) g_error_free(close_error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it returns. This extra reference outlives the loader and passes to
  // the Image.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (!pixbuf) return base::fail(fmt::format("the bytes are not an image: {}", reason));
  return std::make_shared<Image>(pixbuf);
}

base::Result<std::shared_ptr<Image>> image_from_path(std::string_view path) {
  auto bytes = read_file(path);
  if (!bytes) return base::fail(fmt::format("cannot read the image {}: {}", path, bytes.error().text()));
  auto image = image_from_bytes({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
  if (!image) return base::fail(fmt::format("{}: {}", path, image.error().text()));
  return image;
}

std::optional<std::vector<uint8_t>> read_byte_array(const nlohmann::json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(value->size());
  for (const auto& v : *value) {
    // Booleans, texts and fractions such as 1.5 are refused, and one bad element refuses the whole
    // array.
    if (!v.is_number_integer()) return std::nullopt;
    auto n = v.get<int64_t>();
    // JSON integers are stored signed or unsigned, and each kind is compared in its own type: 255
    // is kept, 256 and -1 are refused.
    if (v.is_number_unsigned() ? v.get<uint64_t>() > 255 : (n < 0 || n > 255)) return std::nullopt;
    out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

namespace {

std::optional<int64_t> read_int(const nlohmann::json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  // A larger unsigned value would turn negative in the conversion.
  if (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value->get<int64_t>();
}

}  // namespace

bool run_image_facility(ResourceTable& resources, std::string_view name, const Invocation& call,
                        const Responder& responder) {
  Responder answer = responder;
  // Ends the three making facilities alike: rejects with the maker's text, or stores the image and
  // answers its handle.
  auto keep = [&](base::Result<std::shared_ptr<Image>> made) {
    if (!made) return answer.reject_message(made.error().text());
    answer.resolve(resources.add(std::move(*made)));
  };
  if (name == "image.new") {
    auto rgba = read_byte_array(call.arg("rgba"));
    if (!rgba) {
      answer.reject_message(invalid_args_text("rgba", name, "an array of bytes"));
      return true;
    }
    auto width = read_int(call.arg("width"));
    auto height = read_int(call.arg("height"));
    if (!width) {
      answer.reject_message(invalid_args_text("width", name, "a whole number"));
      return true;
    }
    if (!height) {
      answer.reject_message(invalid_args_text("height", name, "a whole number"));
      return true;
    }
    // Only the types have been checked so far; the range of the sides and the length are left to
    // image_from_rgba().
    keep(image_from_rgba(*rgba, *width, *height));
  } else if (name == "image.from_bytes") {
    auto bytes = read_byte_array(call.arg("bytes"));
    if (!bytes) {
      answer.reject_message(invalid_args_text("bytes", name, "an array of bytes"));
      return true;
    }
    keep(image_from_bytes(*bytes));
  } else if (name == "image.from_path") {
    const nlohmann::json* path = call.arg("path");
    if (!path || !path->is_string() || path->get_ref<const std::string&>().empty()) {
      answer.reject_message(invalid_args_text("path", name, "a path"));
      return true;
    }
    keep(image_from_path(path->get_ref<const std::string&>()));
  } else if (name == "image.rgba" || name == "image.size") {
    auto rid = read_resource_id(call.arg("rid"));
    if (!rid) {
      answer.reject_message(invalid_args_text("rid", name, "a resource handle"));
      return true;
    }
    auto image = resources.get<Image>(*rid);
    if (!image) {
      answer.reject_message(fmt::format("resource {} is not an open image", *rid));
      return true;
    }
    if (name == "image.size") {
      answer.resolve({{"width", image->width()}, {"height", image->height()}});
    } else {
      // Sent as an array of numbers, the form `image.new` accepts.
      answer.resolve(image->rgba());
    }
  } else if (name == "resources.close") {
    auto rid = read_resource_id(call.arg("rid"));
    if (!rid) {
      answer.reject_message(invalid_args_text("rid", name, "a resource handle"));
      return true;
    }
    // Works for a resource of any type, and a second close of the same handle is refused.
    if (!resources.close(*rid)) {
      answer.reject_message(fmt::format("resource {} is not open", *rid));
      return true;
    }
    answer.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace scrivlane::platform::gtk
