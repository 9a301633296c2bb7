/*
 * Tests base64 encoding and its strict decoding, the URL-safe form, SHA-256, `uuid_v4` and
 * `random_token`, and that `random_token` ends the process with its message when getrandom fails.
 * It also tests `constant_time_equal` and `parse_json_strict`. The strict parser rejects repeated
 * keys in one object at any depth with invalid_response "malformed_json"; otherwise it must give
 * the same result, number kinds and key order as the lenient parser. Finally it checks that
 * `to_compact_json` writes strings exactly as the library's dump does.
 */
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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
    // Each encoded form must also decode back to its plain text.
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

// Decoding refuses missing padding, whitespace, URL symbols and data after padding. It also
// refuses leftover bits: in "Zh==", h is 33, so after 'f' the low four bits hold 1 instead of 0.
TEST(Base64, RefusesEverythingThatIsNotCanonical) {
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n",
                          "Z===", "====", "Zg==Zg==", "Zm-v", "Zm_v", "=Zm9",
                          // padding followed by data: "Zg=A" once decoded as "f"
                          "Zg=A", "Zm=A", "Zg=a"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Base64, UrlFormHasNoPaddingAndUrlSymbols) {
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
  // The bytes fb ff bf are the bits 111110 111111 111110 111111, which are 62, 63, 62, 63, the URL
  // symbols '-' and '_'.
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  const std::uint8_t one[] = {0xff};
  // ff gives 111111 and then 11 padded with zeros to 110000: 63 and 48, that is "_w", with no '='
  // after.
  EXPECT_EQ(base64url_encode(one), "_w");
}

TEST(Crypto, Sha256OfKnownInput) {
  auto d = sha256(std::string_view("abc"));
  EXPECT_EQ(base64_encode(d), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

// Each id is 36 characters with hyphens at 8, 13, 18 and 23, version '4' at 14, one of 8, 9, a, b
// at 19 and lower-case hex elsewhere. All 200 must differ.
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
  // 43 is the unpadded base64 length of 32 bytes: 10 full groups of 4 characters, plus 3 for the
  // last 2 bytes.
  EXPECT_EQ(random_token(32).size(), 43u);
}

// Makes every getrandom call of this process fail with EIO, as on a machine without a usable
// random source.
void break_random_source() {
  // Loads the system call number. If it is getrandom, the jump skips nothing and the next step
  // returns EIO; any other call skips one step and is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // No-new-privileges must be set before an unprivileged process may install a seccomp filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(3);  // no death by the random source: the expectation below fails
}

TEST(CryptoDeathTest, MissingRandomSourceStopsWithItsMessage) {
  // With the threadsafe style the statement runs in a re-executed child, so the filter stays out
  // of the process that runs the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        break_random_source();
        (void)random_token(16);
      },
      "OS CSPRNG unavailable");
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // Inputs of different lengths compare unequal.
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(StrictJson, RepeatedKeysRejectedAtAnyDepth) {
  // Only a key repeated inside one object fails. The same key in sibling objects, array elements
  // or a nested object is fine, and truncated or empty text fails with the same error.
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

TEST(StrictJson, ReadsEveryDocumentAsThePlainParserDoes) {
  // Covers numbers past 64-bit range, leading zeros, invalid UTF-8, a lone surrogate, comments,
  // trailing commas and trailing data. The strict parser must accept exactly what the lenient one
  // accepts and build equal values.
  const char* documents[] = {
      "0",
      "-0",
      "-7",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "1.5",
      "1e3",
      "-2.5E-3",
      "1e400",
      "01",
      "+1",
      ".5",
      "true",
      "false",
      "null",
      R"("")",
      R"("a\u00e8\n\"\\\/")",
      R"("\ud83d\ude00")",
      "\"\xc3\xa8\"",
      "\"\xff\"",
      R"("\ud83d")",
      "[]",
      "{}",
      " \t\r\n[ 1 , {\"a\" : [ ] } ] \n",
      R"([1,2,)",
      R"({"a"})",
      R"({"a":1}{"b":2})",
      R"({"a":1} x)",
      R"({"":0,"b":{"":[null,{}]}})",
      "[[[]],[[],{}]]",
      R"({"z":1,"a":2,"m":{"y":3}})",
      "",
      "   ",
      "/* c */ 1",
      "[1]]",
      "{\"a\":1,}",
  };
  for (const char* text : documents) {
    Json plain;
    const bool plain_ok = parse_json_lenient(text, plain);
    auto strict = parse_json_strict(text);
    ASSERT_EQ(strict.ok(), plain_ok) << text;
    if (plain_ok) {
      EXPECT_EQ(strict.value(), plain) << text;
      EXPECT_EQ(to_compact_json(strict.value()), to_compact_json(plain)) << text;
    }
  }
  // The readers rely on the kind of number: unsigned, signed or floating-point.
  auto numbers = parse_json_strict("[5,-5,5.0,18446744073709551616]");
  ASSERT_TRUE(numbers.ok());
  EXPECT_TRUE(numbers.value()[0].is_number_unsigned());
  EXPECT_TRUE(numbers.value()[1].is_number_integer() && !numbers.value()[1].is_number_unsigned());
  EXPECT_TRUE(numbers.value()[2].is_number_float());
  EXPECT_TRUE(numbers.value()[3].is_number_float());
}

TEST(StrictJson, RepeatedKeysInLargeObjectsAreFoundWherever) {
  auto object_of = [](int keys, const std::string& extra) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i)
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + extra + "}";
  };
  // The nested "last" object has its own "k0", which does not clash with the outer one.
  auto unique = parse_json_strict("[" + object_of(1000, R"("last":{"k0":0})") + "]");
  ASSERT_TRUE(unique.ok());
  // 1001 is the 1000 generated keys plus "last".
  EXPECT_EQ(unique.value()[0].size(), 1001u);
  EXPECT_EQ(unique.value()[0]["k999"], 999);
  // The first key read stays first.
  EXPECT_EQ(unique.value()[0].begin().key(), "k0");
  // Repeats are placed at several positions in 1000 keys, both at the top level and inside an
  // array.
  for (const char* repeated : {R"("k0":1)", R"("k15":1)", R"("k16":1)", R"("k999":1)"}) {
    EXPECT_FALSE(parse_json_strict(object_of(1000, repeated)).ok()) << repeated;
    EXPECT_FALSE(parse_json_strict("[1,{\"x\":" + object_of(1000, repeated) + "}]").ok())
        << repeated;
  }
}

TEST(StrictJson, KeepsKeyOrder) {
  auto parsed = parse_json_strict(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(to_compact_json(*parsed), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(CompactJson, WritesLoneStringsAsTheLibraryDoes) {
  // Plain strings take a shorter road; every other string keeps the library's escapes.
  std::string long_plain(200, 'a');
  long_plain += "data:image/png;base64,+/=";
  std::string long_quote = long_plain + "\"";
  const std::string texts[] = {"",           "data:image/png;base64,iVBORw0KGgo=",
                               long_plain,   long_quote,
                               "a\\b",       "tab\there",
                               "\x7f",       "\x01",
                               "caff\u00e8", std::string(130, 'x') + "\n" + std::string(70, 'y')};
  for (const std::string& text : texts) {
    // The reference is the library's dump with no indentation, non-ASCII kept as it is and invalid
    // UTF-8 replaced. Every sample, long or short, with or without escapes, must match it.
    EXPECT_EQ(to_compact_json(Json(text)),
              Json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << text;
  }
  EXPECT_EQ(to_compact_json(Json("a\"b")), R"("a\"b")");
}

}  // namespace
}  // namespace velamark
