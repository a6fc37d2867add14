#include "platform/shell/embedded_frontend.h"

#include <brotli/encode.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(EmbeddedFrontend, DecompressesWhatTheEncoderWroteAndRefusesBrokenStreams) {
  std::string random(300000, '\0');
  std::mt19937 gen(7);
  for (char& c : random) c = static_cast<char>(gen());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<p>hello 你好 " + std::to_string(i) + "</p>\n";
  for (const std::string& bytes : {std::string(), std::string("x"), text, random}) {
    auto back = decompress_embedded(compress(bytes));
    ASSERT_TRUE(back.has_value()) << bytes.size();
    EXPECT_EQ(*back, bytes);
  }
  const std::string good = compress(text);
  EXPECT_FALSE(decompress_embedded(good.substr(0, good.size() / 2)).has_value());  // cut short
  EXPECT_FALSE(decompress_embedded(good + "x").has_value());                       // trailing bytes
  EXPECT_FALSE(decompress_embedded("").has_value());
  EXPECT_EQ(decompress_embedded("not brotli").error().text(), "the embedded file does not decompress");
}

TEST(EmbeddedFrontend, TheRootIsTheIndexPage) {
  EmbeddedFrontend frontend;
  frontend.add("/index.html", {"i", "text/html"});
  frontend.add("/assets/app-1a2b.js", {"a", "text/javascript"});
  ASSERT_NE(frontend.find("/"), nullptr);
  EXPECT_EQ(frontend.find("/")->mime_type, "text/html");
  EXPECT_EQ(frontend.find("/assets/app-1a2b.js")->brotli, "a");
  EXPECT_EQ(frontend.find(""), nullptr);
  EXPECT_EQ(frontend.find("/assets/"), nullptr);
  EXPECT_EQ(frontend.find("index.html"), nullptr);
}

}  // namespace
}  // namespace scrivlane::platform
