/*
 * Checks the exact wording of refusals and the reading rules of the JSON kit, from raw text up to
 * tagged enums. Most cases are tables of JSON text paired with an expected error, where an empty
 * error means the read must succeed. Text goes through J into a parsed value, then into a reader,
 * a record or an enum, and the resulting message is compared character by character. Record and
 * enum descriptions sit in function-local statics, built on first use and shared by the later
 * cases. Nesting cases spell out 512 and 513, so they are tied to the present value of
 * kJsonDepthLimit.
 */
#include "base/json_reader.h"

#include <variant>

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

// Parses text a test takes to be valid. A refusal is recorded as a non-fatal failure and the
// caller goes on with a JSON null, so one bad literal can also produce a second, misleading
// mismatch. Texts meant to be refused go to parse_json or read_json_text directly.
Json J(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

TEST(JsonMessages, DescribesEveryKindOfValue) {
  struct Case {
    const char* json;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.0", "floating point `1.0`"},
      {"-0.5", "floating point `-0.5`"},
      {"1e300", "floating point `1e300`"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("中")", "string \"中\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(J(c.json)), c.description) << c.json;
}

TEST(JsonMessages, NameListsCountsAndTemplates) {
  EXPECT_EQ(json_name_list({"a"}), "`a`");
  EXPECT_EQ(json_name_list({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(json_name_list({"a", "b", "c"}), "one of `a`, `b`, `c`");
  EXPECT_EQ(json_element_count(0), "0 elements");
  EXPECT_EQ(json_element_count(1), "1 element");
  EXPECT_EQ(json_element_count(2), "2 elements");

  EXPECT_EQ(json_invalid_type(J("\"x\""), "u64"), "invalid type: string \"x\", expected u64");
  EXPECT_EQ(json_invalid_value(J("-1"), "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json_invalid_length(3, "fewer elements in array"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(json_missing_field("kind"), "missing field `kind`");
  std::string_view two[] = {"caller", "payload"};
  // The quote inside the member name is expected as it stands between the backticks, whereas a
  // described string value shows its quotes escaped.
  EXPECT_EQ(json_unknown_field("a\"b", two), "unknown field `a\"b`, expected `caller` or `payload`");
  // An empty name list changes the ending of the message instead of leaving "expected" with
  // nothing after it.
  EXPECT_EQ(json_unknown_field("x", {}), "unknown field `x`, there are no fields");
  std::string_view three[] = {"app", "doc", "ext"};
  EXPECT_EQ(json_unknown_variant("Ui", three), "unknown variant `Ui`, expected one of `app`, `doc`, `ext`");
}

TEST(JsonValueReaders, RefuseOtherKinds) {
  EXPECT_EQ(read_json_u64(J("7")).value(), 7u);
  // A negative integer has the right kind but the wrong range, hence "invalid value". The 1.0
  // below is a floating-point number to the parser, so it is an "invalid type" even though its
  // value is whole.
  EXPECT_EQ(read_json_u64(J("-1")).error().text(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_json_u64(J("1.0")).error().text(), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(read_json_u64(J("\"1\"")).error().text(), "invalid type: string \"1\", expected u64");
  EXPECT_EQ(read_json_string(J("null")).error().text(), "invalid type: null, expected a string");
  EXPECT_EQ(read_json_bool(J("{}")).error().text(), "invalid type: map, expected a boolean");
  EXPECT_FALSE(parse_json("{\"a\":").has_value());
  EXPECT_FALSE(parse_json("1 2").has_value());
  // A repeated member keeps its last value.
  EXPECT_EQ(J(R"({"a":1,"a":2})"), J(R"({"a":2})"));
}

// Gives exactly `depth` levels, the innermost being an empty array: 3 gives `[[[]]]`. Zero gives
// an empty text, which is not a JSON value.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Gives `depth` levels of objects around a scalar, which adds no level of its own: 2 gives
// `{"a":{"a":1}}`.
std::string nested_objects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text.append(depth, '}');
  return text;
}

// One JSON value, whole, nested at most kJsonDepthLimit levels, with no NUL byte anywhere.
TEST(ReadJsonText, AcceptsOneBoundedValueOnly) {
  using Kind = JsonTextError::Kind;
  // Name and text are std::string because some texts are joined at run time and others hold a NUL.
  // Those with a NUL pass an explicit length, since building from a plain literal would stop at
  // the first NUL and hide the very byte under test.
  struct Case {
    std::string name;
    std::string text;
    std::optional<Kind> refusal;  // none: accepted
    // The outermost member expected in the error. It stays empty for arrays, for NUL refusals,
    // which come before any parsing, and for text trailing a finished object, because closing that
    // object clears the member.
    std::string member = "";
  } cases[] = {
      {"arrays at the limit", nested_arrays(512), std::nullopt},
      {"arrays past the limit", nested_arrays(513), Kind::TooDeep},
      {"objects at the limit", nested_objects(512), std::nullopt},
      {"objects past the limit", nested_objects(513), Kind::TooDeep, "a"},
      {"100000 levels", nested_arrays(100000), Kind::TooDeep},
      {"deep only inside a member", R"({"cmd":"x","envelope":)" + nested_arrays(512) + "}", Kind::TooDeep, "envelope"},
      {"wide but shallow",
       "[" +
           [] {
             // Each item nests 511 levels and the surrounding array adds one, so every item just
             // reaches 512. A depth count that failed to go down when an array closes would refuse
             // the second item. The final "1" is there because each item leaves a comma behind it.
             std::string many;
             for (int i = 0; i < 1000; ++i) many += nested_arrays(511) + ",";
             return many;
           }() +
           "1]",
       std::nullopt},
      {"scalar with whitespace", " \n\t 7 \r\n", std::nullopt},
      {"NUL after the value", std::string("{\"type\":\"exit\"}\0garbage", 24), Kind::NulByte},
      {"NUL after the value alone", std::string("{}\0", 3), Kind::NulByte},
      {"NUL inside a string", std::string("\"a\0b\"", 5), Kind::NulByte},
      {"escaped NUL in a string", R"("a\u0000b")", std::nullopt},
      {"trailing garbage", R"({"type":"exit"} x)", Kind::Malformed},
      {"two values", "1 2", Kind::Malformed},
      {"two objects", "{}{}", Kind::Malformed},
      {"unclosed", R"({"a":)", Kind::Malformed, "a"},
      {"empty text", "", Kind::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = read_json_text(c.text);
    // Both entry points must agree on acceptance, as parse_json only drops the reason.
    EXPECT_EQ(parse_json(c.text).has_value(), !c.refusal);
    if (!c.refusal) {
      EXPECT_TRUE(value.has_value());
      continue;
    }
    // Must be fatal: error() may not be called on a result that holds a value.
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().kind, *c.refusal);
    EXPECT_EQ(value.error().member, c.member);
  }
  EXPECT_EQ(read_json_text(nested_arrays(513)).error().reason(), "nested deeper than 512 levels");
  EXPECT_EQ(read_json_text(std::string("1\0", 2)).error().reason(), "holds a NUL byte");
  EXPECT_EQ(read_json_text("1 2").error().reason(), "not one well-formed JSON value");
  // The escape is plain characters in the text, so it passes the NUL search and becomes a real NUL
  // only in the parsed string. The expected string needs its length of 3 to keep the "b".
  EXPECT_EQ(J(R"("a\u0000b")").get<std::string>(), std::string("a\0b", 3));
}

TEST(JsonDepth, CountsWithoutRecursion) {
  EXPECT_EQ(json_depth(J("7")), 0u);
  EXPECT_EQ(json_depth(J("[]")), 1u);
  // The levels are the outer object 1, the array under "a" 2, the object inside it 3 and the empty
  // array under "b" 4. The scalars 1 and 2 add nothing.
  EXPECT_EQ(json_depth(J(R"({"a":[1,{"b":[]}],"c":2})")), 4u);
  EXPECT_EQ(json_depth(J(nested_arrays(512))), 512u);
  // A value built in memory past any bound: judged without a deep walk, and dropped without one.
  Json deep = Json::array();
  // Wraps the value in one more array per turn, ending at 100001 levels. Moving hands over the
  // inner value without copying it; a copy would recurse through all the levels built so far.
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(json_depth(deep), kJsonDepthLimit + 1);
  // With a limit of 3 the walk stops at the first container on level 4 and answers limit + 1, not
  // the true depth.
  EXPECT_EQ(json_depth(deep, 3), 4u);
}

// A record with two required members and a defaulted third.
struct Pair {
  std::string name;
  uint64_t count = 0;
  std::string note = "default";
};

// Declaration order is name, count, note, and that is the order of array elements and of the
// search for missing members. Objects are visited in byte order instead, count before name, and
// several cases below depend on that difference.
const JsonRecord<Pair>& pair_record() {
  static const auto r = JsonRecord<Pair>::structure(
      "Pair", {json_member("name", &Pair::name, read_json_string), json_member("count", &Pair::count, read_json_u64),
               json_member("note", &Pair::note, read_json_string, JsonPresence::Defaulted)});
  return r;
}

struct Empty {};

TEST(JsonRecord, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* error;  // empty: read succeeds
  } cases[] = {
      {R"({"count":2,"name":"n"})", ""},
      {R"(["n",2])", ""},
      {R"(["n",2,"x"])", ""},
      {R"({"name":"n"})", "missing field `count`"},
      {R"({})", "missing field `name`"},
      // Unknown members are refused when visited, in byte order of names.
      {R"({"name":"n","count":2,"zz":1})", "unknown field `zz`, expected one of `name`, `count`, `note`"},
      {R"({"aa":1,"name":5})", "unknown field `aa`, expected one of `name`, `count`, `note`"},
      // "count" is visited before "name".
      {R"({"name":5,"count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements"},
      {R"(["n"])", "invalid length 1, expected struct Pair with 3 elements"},
      // An element's own failure comes before the length.
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["n",2,"x",4])", "invalid length 4, expected fewer elements in array"},
      {R"("n")", "invalid type: string \"n\", expected struct Pair"},
      {R"(null)", "invalid type: null, expected struct Pair"},
  };
  for (const auto& c : cases) {
    auto r = pair_record().read(J(c.json));
    // Every case that succeeds must carry "n" and 2, since the same two values are checked for all
    // of them.
    if (*c.error == 0) {
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
      EXPECT_EQ(r->name, "n");
      EXPECT_EQ(r->count, 2u);
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }
  // Element 2 is absent, so the loop passes over the defaulted member and note keeps what Pair{}
  // gave it.
  EXPECT_EQ(pair_record().read(J(R"(["n",2])"))->note, "default");
  EXPECT_EQ(pair_record().read(J(R"(["n",2,"x"])"))->note, "x");

  static const auto empty = JsonRecord<Empty>::structure("Nothing", {});
  EXPECT_TRUE(empty.read(J("{}")).has_value());
  EXPECT_TRUE(empty.read(J("[]")).has_value());
  // "b" stands first in the text, yet "a" is the one refused, because the parsed object is sorted
  // by name.
  EXPECT_EQ(empty.read(J(R"({"b":1,"a":2})")).error().text(), "unknown field `a`, there are no fields");
  EXPECT_EQ(empty.read(J("[1,2]")).error().text(), "invalid length 2, expected fewer elements in array");
}

TEST(JsonRecord, IgnoringUnknownMembersIsAFlag) {
  static const auto lenient =
      JsonRecord<Pair>::structure("Pair",
                                  {json_member("name", &Pair::name, read_json_string),
                                   json_member("count", &Pair::count, read_json_u64, JsonPresence::Defaulted)},
                                  JsonUnknownMembers::Ignore);
  auto r = lenient.read(J(R"({"aa":[],"name":"n","zz":{}})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->count, 0u);
  // "aa" is skipped without a word, so the failure comes from the check for missing members after
  // the loop.
  EXPECT_EQ(lenient.read(J(R"({"aa":1})")).error().text(), "missing field `name`");
  // Extra elements of the array form are still refused.
  EXPECT_EQ(lenient.read(J(R"(["n",1,2])")).error().text(), "invalid length 3, expected fewer elements in array");
}

// A tagged enum with a two-member variant, a one-member variant and an empty one.
struct Two {
  std::string a;
  std::string b;
};
struct One {
  uint64_t n = 0;
};
struct None {};
// json_variant default-constructs a Shape and then assigns Shape{record value}, so the first
// alternative must be default constructible and each record type must convert to just one
// alternative.
struct Shape {
  std::variant<Two, One, None> v;
};

// Both enums list the variants in the same order, which fixes the indices: two is 0, one is 1,
// none is 2. Reordering them would change what the index cases select. The records come first
// because each json_variant call takes its own copy.
const JsonTaggedEnum<Shape>& shape_enum(JsonTagForm form) {
  static const auto two = JsonRecord<Two>::variant(
      "Shape", "Two", {json_member("a", &Two::a, read_json_string), json_member("b", &Two::b, read_json_string)});
  static const auto one = JsonRecord<One>::variant("Shape", "One", {json_member("n", &One::n, read_json_u64)});
  static const auto none = JsonRecord<None>::variant("Shape", "None", {});
  static const JsonTaggedEnum<Shape> by_name(
      "Shape", {json_variant<Shape>("two", two), json_variant<Shape>("one", one), json_variant<Shape>("none", none)});
  static const JsonTaggedEnum<Shape> by_index(
      "Shape", {json_variant<Shape>("two", two), json_variant<Shape>("one", one), json_variant<Shape>("none", none)},
      JsonTagForm::NameOrIndex);
  return form == JsonTagForm::Name ? by_name : by_index;
}

// Lengths in the array form leave out the tag: `["two","x"]` reports 1, not 2. With indices
// allowed, 3 fails the test against three variants and is an "invalid value", while -1 is not
// taken as an index at all and ends as an "invalid type".
TEST(JsonTaggedEnum, TagsVariantsAndCounts) {
  struct Case {
    const char* json;
    const char* error;
    JsonTagForm form = JsonTagForm::Name;
  } cases[] = {
      {R"({"kind":"two","a":"x","b":"y"})", ""},
      {R"(["two","x","y"])", ""},
      {R"({"kind":"one","n":3})", ""},
      {R"(["one",3])", ""},
      {R"(["none"])", ""},
      {R"({"kind":"none"})", ""},
      {R"({})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"("two")", "invalid type: string \"two\", expected internally tagged enum Shape"},
      {R"({"kind":"Two"})", "unknown variant `Two`, expected one of `two`, `one`, `none`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      // A tag error comes before the errors of members set aside, even those sorting first.
      {R"({"a":5,"kind":"bad"})", "unknown variant `bad`, expected one of `two`, `one`, `none`"},
      {R"({"a":5,"kind":"two"})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"two","a":"x"})", "missing field `b`"},
      {R"({"c":1,"kind":"two"})", "unknown field `c`, expected `a` or `b`"},
      {R"({"kind":"one","m":1})", "unknown field `m`, expected `n`"},
      {R"({"kind":"none","x":1})", "unknown field `x`, there are no fields"},
      {R"(["two"])", "invalid length 0, expected struct variant Shape::Two with 2 elements"},
      {R"(["two","x"])", "invalid length 1, expected struct variant Shape::Two with 2 elements"},
      {R"(["two","x","y","z"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["one"])", "invalid length 0, expected struct variant Shape::One with 1 element"},
      {R"(["one",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
      // Indices, when the enum takes them.
      {R"({"kind":1,"n":4})", "", JsonTagForm::NameOrIndex},
      {R"([2])", "", JsonTagForm::NameOrIndex},
      {R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3", JsonTagForm::NameOrIndex},
      {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier", JsonTagForm::NameOrIndex},
      {R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier", JsonTagForm::NameOrIndex},
  };
  for (const auto& c : cases) {
    auto r = shape_enum(c.form).read(J(c.json));
    if (*c.error == 0) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }
  auto two = shape_enum(JsonTagForm::Name).read(J(R"(["two","x","y"])"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(std::get<Two>(two->v).b, "y");
  // Index 1 picks the variant "one", and the 9 after it becomes element 0 of that variant's
  // record.
  auto one = shape_enum(JsonTagForm::NameOrIndex).read(J(R"([1,9])"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(std::get<One>(one->v).n, 9u);
}

}  // namespace
}  // namespace scrivlane::base
