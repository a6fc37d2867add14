// Images from pixels, encoded bytes and files, read back through the facilities as the page calls
// them. Needs no display.
#include "platform/gtk/image_resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// `answered` is kept apart from `ok`, so that a call that was never answered is not taken for a
// refusal.
struct Answer {
  bool answered = false;
  bool ok = false;
  json value;
};

// Calls `name` with `args` the way the shell's dispatch does and returns its one answer.
Answer call(ResourceTable& table, std::string_view name, json args) {
  // Shared with the responder's callback, which may be copied and may outlive this function's
  // frame.
  auto answer = std::make_shared<Answer>();
  Invocation inv;
  inv.command = std::string(name);
  inv.args = std::move(args);
  inv.responder = Responder([answer](InvokeAnswer a) {
    answer->answered = true;
    answer->ok = a.ok;
    answer->value = json::parse(a.json);
  });
  // The facilities answer before they return, so the result can be checked at once, without a main
  // loop.
  EXPECT_TRUE(run_image_facility(table, name, inv, inv.responder)) << name;
  EXPECT_TRUE(answer->answered) << name;
  return *answer;
}

// Encodes pixels as `type`. The input has 4 bytes a pixel in either case; without `alpha` the
// fourth is skipped.
Bytes encode(const Bytes& rgba, int w, int h, bool alpha, const char* type) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Source and target are indexed differently: the source is packed, so pixel (1, 1) of a
        // 2-wide image starts at byte 12, while the pixbuf has its own row stride and channel
        // count.
        gdk_pixbuf_get_pixels(pb)[y * gdk_pixbuf_get_rowstride(pb) + x * channels + c] = rgba[(y * w + x) * 4 + c];
      }
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool jpeg = std::string_view(type) == "jpeg";
  // The options are name and value pairs ended by a null. For any type but JPEG the first name is
  // already null, which ends the list before "100" is read.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &size, type, nullptr, jpeg ? "quality" : nullptr, "100", nullptr));
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pb);
  return out;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit. `0u - (c & 1u)` is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Appends the value with its highest byte first, as PNG stores numbers: 2 becomes 0, 0, 0, 2.
void put32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Appends one PNG chunk. The length counts the data alone, while the checksum covers the type and
// the data, which is why those two are joined first.
void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}

// A 2x1 PNG of colour type 3 (a palette, no transparency chunk): red, then blue.
Bytes palette_png() {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, 2);
  put32(ihdr, 1);
  // Bit depth 8 and colour type 3, followed by the default compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "PLTE", {255, 0, 0, 0, 0, 255});
  const Bytes raw = {0, 0, 1};  // filter byte, then the two palette indices
  // Adler-32 over the uncompressed bytes, which ends the zlib stream. For 0, 0, 1 the pair (a, b)
  // goes from (1, 0) through (1, 1) and (1, 2) to (2, 4), stored as 0x00040002.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  // The block's length 3 is stored low byte first and followed by its complement, 0xfffc. Both
  // must change if `raw` gets another length.
  Bytes z = {0x78, 0x01, 0x01, 3, 0, 0xfc, 0xff};  // zlib header, one stored block of 3 bytes
  z.insert(z.end(), raw.begin(), raw.end());
  put32(z, (b << 16) | a);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

// Gives each test its own folder and an empty resource table, so that handles and files do not
// carry over.
class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/images-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const Bytes& bytes) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  ResourceTable table_;
  std::string dir_;
};

// The alpha values 255, 128, 0 and 40 differ on purpose: the colour of the fully transparent blue
// pixel must come back too, which rules out pixels multiplied by their alpha.
const Bytes kPixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};  // 2x2

TEST_F(Images, EachSourceAnswersItsExactPixelsAndSize) {
  // One even grey, because JPEG loses detail and would not return varied pixels exactly.
  const Bytes opaque = {90, 90, 90, 255, 90, 90, 90, 255, 90, 90, 90, 255, 90, 90, 90, 255};
  struct Case {
    const char* what;
    std::string facility;
    json args;
    Bytes pixels;
  };
  const Case cases[] = {
      {"RGBA array", "image.new", {{"rgba", kPixels}, {"width", 2}, {"height", 2}}, kPixels},
      {"PNG", "image.from_bytes", {{"bytes", encode(kPixels, 2, 2, true, "png")}}, kPixels},
      {"PNG without alpha", "image.from_bytes", {{"bytes", encode(opaque, 2, 2, false, "png")}}, opaque},
      {"JPEG", "image.from_bytes", {{"bytes", encode(opaque, 2, 2, false, "jpeg")}}, opaque},
      {"palette PNG", "image.from_bytes", {{"bytes", palette_png()}}, {255, 0, 0, 255, 0, 0, 255, 255}},
      {"file", "image.from_path", {{"path", write("a.png", encode(kPixels, 2, 2, true, "png"))}}, kPixels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer made = call(table_, c.facility, c.args);
    ASSERT_TRUE(made.ok) << made.value;
    const int width = 2;  // every fixture is two pixels wide
    // Derived from the expected bytes: 16 give a height of 2, and the palette image's 8 give 1.
    const int height = static_cast<int>(c.pixels.size()) / 4 / width;
    EXPECT_EQ(call(table_, "image.size", {{"rid", made.value}}).value, json({{"width", width}, {"height", height}}));
    Answer rgba = call(table_, "image.rgba", {{"rid", made.value}});
    ASSERT_TRUE(rgba.ok);
    EXPECT_EQ(rgba.value.get<Bytes>(), c.pixels);
  }
}

TEST_F(Images, RefusesWhatIsNoImage) {
  // Nothing ever writes to this FIFO, so opening it for reading in blocking mode would hang the
  // test.
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes png = encode(kPixels, 2, 2, true, "png");
  // Twenty bytes are the 8-byte signature and the first 12 bytes of the header chunk, so the data
  // ends before the image's size is complete.
  Bytes truncated(png.begin(), png.begin() + 20);
  struct Case {
    const char* what;
    std::string facility;
    json args;
    std::string refusal_part;
  };
  // Each case names a part of the expected message, so a refusal for the wrong reason fails as
  // well.
  const Case cases[] = {
      {"one byte short", "image.new", {{"rgba", Bytes(15, 0)}, {"width", 2}, {"height", 2}}, "holds 15 bytes, not 16"},
      {"one byte long", "image.new", {{"rgba", Bytes(17, 0)}, {"width", 2}, {"height", 2}}, "holds 17 bytes, not 16"},
      {"no side", "image.new", {{"rgba", Bytes{}}, {"width", 0}, {"height", 0}}, "cannot be made"},
      {"sides that overflow",
       "image.new",
       {{"rgba", Bytes{}}, {"width", 1LL << 40}, {"height", 1LL << 40}},
       "cannot be made"},
      {"not bytes", "image.new", {{"rgba", json::array({256})}, {"width", 1}, {"height", 1}}, "invalid args"},
      {"text", "image.from_bytes", {{"bytes", Bytes{'h', 'e', 'l', 'l', 'o'}}}, "not an image"},
      {"nothing", "image.from_bytes", {{"bytes", Bytes{}}}, "not an image"},
      {"a cut PNG", "image.from_bytes", {{"bytes", truncated}}, "not an image"},
      {"a FIFO", "image.from_path", {{"path", fifo}}, "Invalid argument"},
      {"a folder", "image.from_path", {{"path", dir_}}, "Is a directory"},
      {"a missing file", "image.from_path", {{"path", dir_ + "/none.png"}}, "No such file"},
      {"a file that is no image", "image.from_path", {{"path", write("x.png", {'x'})}}, "not an image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = call(table_, c.facility, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.value.get<std::string>().find(c.refusal_part), std::string::npos) << a.value;
  }
  // No refused call may leave an entry in the table.
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(Images, AClosedHandleNamesNothing) {
  Answer made = call(table_, "image.new", {{"rgba", kPixels}, {"width", 2}, {"height", 2}});
  ASSERT_TRUE(made.ok);
  EXPECT_TRUE(call(table_, "resources.close", {{"rid", made.value}}).ok);
  // Closing is in the list too, as a handle can be closed just once.
  for (const char* facility : {"image.rgba", "image.size", "resources.close"}) {
    SCOPED_TRACE(facility);
    EXPECT_FALSE(call(table_, facility, {{"rid", made.value}}).ok);
  }
  // A new image never takes the closed handle's number.
  Answer again = call(table_, "image.new", {{"rgba", kPixels}, {"width", 2}, {"height", 2}});
  EXPECT_NE(again.value, made.value);
  // A handle sent as text is refused, even if its digits would name a resource.
  EXPECT_FALSE(call(table_, "image.size", {{"rid", "1"}}).ok);
}

}  // namespace
}  // namespace scrivlane::platform::gtk
