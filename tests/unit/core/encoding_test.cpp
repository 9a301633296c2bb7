#include <gtest/gtest.h>

#include <set>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"

namespace velamark {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64, RefusesEverythingThatIsNotCanonical) {
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n",
                          "Z===", "====", "Zg==Zg==", "Zm-v", "Zm_v", "=Zm9"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Base64, UrlFormHasNoPaddingAndUrlSymbols) {
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  const std::uint8_t one[] = {0xff};
  EXPECT_EQ(base64url_encode(one), "_w");
}

TEST(Crypto, Sha256OfKnownInput) {
  auto d = sha256(std::string_view("abc"));
  EXPECT_EQ(base64_encode(d), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(Crypto, UuidIsCanonicalVersionFourAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
      }
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(random_token(32).size(), 43u);
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(StrictJson, RepeatedKeysRejectedAtAnyDepth) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":1}})", false},
      {R"({"x":{"a":1},"y":{"a":1}})", true},
      {R"([{"a":1},{"a":1}])", true},
      {R"([{"a":1,"b":{"c":1},"a":3}])", false},
      {R"({"x":{"a":1},"a":2})", true},
      {R"({"a":1,)", false},
      {"", false},
      {"nul", false},
  };
  for (auto [text, ok] : cases) {
    auto parsed = parse_json_strict(text);
    EXPECT_EQ(parsed.ok(), ok) << text;
    if (!ok) {
      EXPECT_EQ(parsed.error(), AppError(ErrorCode::invalid_response, "malformed_json"));
    }
  }
}

TEST(StrictJson, KeepsKeyOrder) {
  auto parsed = parse_json_strict(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(to_compact_json(*parsed), R"({"z":1,"a":{"y":2,"b":3}})");
}

}  // namespace
}  // namespace velamark
