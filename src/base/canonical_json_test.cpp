#include "base/canonical_json.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(CanonicalJson, SortsKeysByBytesAtEveryDepth) {
  ordered_json v;
  v["target"] = ordered_json{{"kind", "open"}, {"path", "/x"}};
  v["operation"] = ordered_json::array({ordered_json{{"ab", 1}, {"a", 2}, {"B", 3}}});
  v["policy"] = nullptr;
  EXPECT_EQ(canonical_json_text(v),
            R"({"operation":[{"B":3,"a":2,"ab":1}],"policy":null,"target":{"kind":"open","path":"/x"}})");
  // Non-ASCII keys sort by their UTF-8 bytes, after every ASCII key.
  EXPECT_EQ(canonical_json_text(ordered_json{{"é", 1}, {"z", 2}, {"", 3}}), R"({"":3,"z":2,"é":1})");
  EXPECT_EQ(canonical_json_text(json::object()), "{}");
  EXPECT_EQ(canonical_json_text(json::array()), "[]");

  std::string out = "prefix:";
  canonical_json_settlement(json{{"b", true}, {"a", false}}, out);
  EXPECT_EQ(out, R"(prefix:{"a":false,"b":true})");
}

TEST(CanonicalJson, WritesScalarsInFull) {
  ordered_json v = ordered_json::array(
      {0, 9007199254740991ull, -9007199254740991ll, 18446744073709551615ull, 1.0, 0.5, nullptr, true});
  v.push_back(std::string("\n\t\"\\é\x01\x7f/"));
  EXPECT_EQ(canonical_json_text(v),
            "[0,9007199254740991,-9007199254740991,18446744073709551615,1.0,0.5,null,true,"
            "\"\\n\\t\\\"\\\\é\\u0001\x7f/\"]");
}

TEST(CanonicalJson, DigestIgnoresInsertionOrderButNotArrayOrder) {
  ordered_json one;
  one["target"] = 1;
  one["operation"] = ordered_json{{"sequence", 2}, {"clientRun", "c"}};
  one["policy"] = ordered_json::array({"x", "y"});
  ordered_json two;
  two["policy"] = ordered_json::array({"x", "y"});
  two["operation"] = ordered_json{{"clientRun", "c"}, {"sequence", 2}};
  two["target"] = 1;
  std::string d = canonical_json_digest(one);
  EXPECT_EQ(d, canonical_json_digest(two));
  EXPECT_EQ(d, canonical_json_digest(
                   json::parse(R"({"policy":["x","y"],"target":1,"operation":{"sequence":2,"clientRun":"c"}})")));
  two["policy"] = ordered_json::array({"y", "x"});
  EXPECT_NE(d, canonical_json_digest(two));

  ASSERT_EQ(d.size(), 71u);
  EXPECT_TRUE(d.starts_with("sha256:"));
  EXPECT_EQ(d.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

TEST(CanonicalJson, DigestsOfBytes) {
  const char* empty = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(operation_fingerprint(""), empty);
  // The value hash is over the text itself, not over its JSON string form.
  EXPECT_EQ(value_hash(""), empty);
  EXPECT_EQ(value_hash("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(format_sha256(sha256_finish("abc")), value_hash("abc"));
}

}  // namespace
}  // namespace scrivlane::base
