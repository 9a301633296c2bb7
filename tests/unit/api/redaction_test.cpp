/*
 * Tests for reading the redaction service's reply and for building its upload form. Helpers encode
 * real PNGs and build JSON reply fragments. full_reply and plain_reply are two baselines that
 * pass. run_cases applies one mutation per case to a fresh copy of a baseline, hands it to
 * read_redaction_reply, and compares the resulting error exactly, including its detail text. The
 * lenient readers are tested on their own because they clamp or zero bad values rather than fail.
 */
#include <gtest/gtest.h>

#include <functional>

#include "api/redaction.hpp"
#include "api/request.hpp"
#include "image/png_codec.hpp"

namespace velamark {
namespace {

Bytes png_of(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel, all 0x80, so equal sizes give equal bytes and a decoded image can be
  // compared with a fresh png_of call. Widening width to size_t keeps the product from wrapping in
  // 32 bits: 4096 × 4097 × 4 is 67,125,248.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x80);
  auto png = encode_png(width, height, pixels);
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void; a failed encode is reported and execution continues.
  EXPECT_TRUE(png.ok());
  return png.value();
}

// The id is taken as Json so cases can pass integers, floats or text. The defaults give a valid
// area: a reason and four coordinates in [0,1] with x0 ≤ x1.
Json review_area(Json id, Json bbox = {0.1, 0.1, 0.2, 0.2}) {
  return {{"id", std::move(id)}, {"reason", "low_confidence"}, {"bbox", std::move(bbox)}};
}

// The default type and bbox pass every protected-area check, so each case breaks exactly one
// field.
Json protected_area(Json id, Json type = "PERSON", Json bbox = {0.1, 0.2, 0.3, 0.4}) {
  return {{"id", std::move(id)}, {"type", std::move(type)}, {"bbox", std::move(bbox)}};
}

// A consistent reply with one review area, two protected areas and their confirmed layer.
Json full_reply() {
  return {
      {"safe", true},
      {"content_type", "image/png"},
      {"image_base64", base64_encode(png_of(4, 3))},
      {"type_counts", {{"PERSON", 2}, {"EMAIL", 1}}},
      {"review_default", "visible"},
      {"review_regions", 1},
      {"review_areas", {review_area(7)}},
      {"protected_areas", {protected_area("text:1"), protected_area("visual:2:10", "FACE")}},
      {"confirmed_review",
       {{"content_type", "image/png"}, {"image_base64", base64_encode(png_of(4, 3))}}},
      {"entity_count", 3},
  };
}

// The smallest reply that passes.
Json plain_reply() {
  return {
      {"safe", true}, {"content_type", "image/png"}, {"image_base64", base64_encode(png_of(2, 2))}};
}

// A full reply must carry every field over. A plain reply must leave the optional parts empty: no
// confirmed layer, no areas, no counts, zero entities and review hidden.
TEST(RedactionReply, ConsistentReplyIsReadWhole) {
  auto result = read_redaction_reply(full_reply());
  // gtest evaluates the streamed detail only when the assertion fails, so a failing run names the
  // check that rejected the reply.
  ASSERT_TRUE(result.ok()) << result.error().detail.value_or("");
  EXPECT_EQ(result->png_bytes, png_of(4, 3));
  ASSERT_TRUE(result->confirmed_png.has_value());
  // type_counts is a std::map, so it compares in key order, EMAIL before PERSON, whatever order
  // the reply used.
  EXPECT_EQ((std::map<std::string, std::uint32_t>{{"EMAIL", 1}, {"PERSON", 2}}),
            result->type_counts);
  EXPECT_EQ(result->review_areas,
            (std::vector<ReviewArea>{{7, "low_confidence", {0.1, 0.1, 0.2, 0.2}}}));
  ASSERT_EQ(result->protected_areas.size(), 2u);
  EXPECT_EQ(result->protected_areas[1],
            (ProtectedArea{"visual:2:10", "FACE", {0.1, 0.2, 0.3, 0.4}}));
  EXPECT_EQ(result->entity_count, 3u);
  EXPECT_EQ(result->review_regions, 1u);
  EXPECT_TRUE(result->review_default_visible);

  auto plain = read_redaction_reply(plain_reply());
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->confirmed_png.has_value());
  EXPECT_TRUE(plain->review_areas.empty());
  EXPECT_TRUE(plain->type_counts.empty());
  EXPECT_EQ(plain->entity_count, 0u);
  EXPECT_FALSE(plain->review_default_visible);
}

// expected must match the error exactly, code and detail.
struct ReplyCase {
  std::string name;
  std::function<void(Json&)> change;
  std::optional<AppError> expected;  // nothing: accepted
};

// base is called again for every case, so no mutation leaks into the next case. An ASSERT failing
// inside the loop returns from run_cases and skips the cases after it.
void run_cases(const std::function<Json()>& base, const std::vector<ReplyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json reply = base();
    c.change(reply);
    auto result = read_redaction_reply(reply);
    if (c.expected) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      EXPECT_TRUE(result.ok()) << result.error().detail.value_or("");
    }
  }
}

AppError unsafe(std::string_view detail) {
  return AppError(ErrorCode::unsafe, detail);
}

// A complete PNG whose header claims another size (its header CRC no longer matches).
Bytes declaring(std::uint32_t width, std::uint32_t height, Bytes png = png_of(2, 2)) {
  // Writes each value most significant byte first into offsets 16–19 (width) and 20–23 (height),
  // the size fields of the PNG header chunk. For example, 16000 is 0x00003E80, giving bytes 00 00
  // 3E 80.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return png;
}

TEST(RedactionReply, ImageChecksInOrder) {
  // The lambdas below capture png_text, trailing and cut by reference. They stay valid because
  // run_cases runs inside this scope.
  std::string png_text = base64_encode(png_of(2, 2));
  Bytes trailing = png_of(2, 2);
  // trailing gets one byte after the end chunk and cut loses its last byte. Both must be reported
  // as png_incomplete.
  trailing.push_back(0);
  Bytes cut = png_of(2, 2);
  cut.resize(cut.size() - 1);
  run_cases(
      plain_reply,
      {
          {"safe missing, whatever else is wrong",
           [](Json& r) {
             // The reply is replaced by a single wrong member, yet the error is
             // safe_not_confirmed, so safe is judged before content type or image. Only the JSON
             // boolean true passes: 1, "true" and false all fail.
             r = {{"content_type", 1}};
           },
           unsafe("safe_not_confirmed")},
          {"safe as 1", [](Json& r) { r["safe"] = 1; }, unsafe("safe_not_confirmed")},
          {"safe as text", [](Json& r) { r["safe"] = "true"; }, unsafe("safe_not_confirmed")},
          {"safe false", [](Json& r) { r["safe"] = false; }, unsafe("safe_not_confirmed")},
          {"content type upper case", [](Json& r) { r["content_type"] = "IMAGE/PNG"; },
           unsafe("not_a_png")},
          {"content type parameters", [](Json& r) { r["content_type"] = "image/png; q=1"; },
           unsafe("not_a_png")},
          {"image missing", [](Json& r) { r.erase("image_base64"); }, unsafe("image_missing")},
          {"image not text", [](Json& r) { r["image_base64"] = Json::array(); },
           unsafe("image_missing")},
          {"base64 in lines",
           [&](Json& r) { r["image_base64"] = png_text.substr(0, 8) + "\n" + png_text.substr(8); },
           unsafe("image_base64")},
          {"base64 without padding",
           [&](Json& r) {
             // Stripping the '=' padding must fail, as must line breaks and the URL-safe alphabet,
             // so the reader takes only padded standard base64 on one line.
             std::string t = png_text;
             while (t.back() == '=')
               t.pop_back();
             r["image_base64"] = t;
           },
           unsafe("image_base64")},
          {"url alphabet", [](Json& r) { r["image_base64"] = "-_-_"; }, unsafe("image_base64")},
          {"bytes after IEND", [&](Json& r) { r["image_base64"] = base64_encode(trailing); },
           unsafe("png_incomplete")},
          {"cut short", [&](Json& r) { r["image_base64"] = base64_encode(cut); },
           unsafe("png_incomplete")},
          {"under 20 bytes", [](Json& r) { r["image_base64"] = ""; }, unsafe("png_incomplete")},
          // The page would decode 16000 × 16000 from a reply of a few bytes.
          {"huge declared size",
           [](Json& r) { r["image_base64"] = base64_encode(declaring(16000, 16000)); },
           unsafe("image_size")},
          {"declared size one pixel over the limit",
           [](Json& r) {
             // Integer division floors, so (kMaxImagePixels / 4 + 1) × 4 exceeds kMaxImagePixels
             // whatever the remainder. A declared width of 0 also fails as image_size.
             r["image_base64"] =
                 base64_encode(declaring(static_cast<std::uint32_t>(kMaxImagePixels / 4 + 1), 4));
           },
           unsafe("image_size")},
          {"declared width 0", [](Json& r) { r["image_base64"] = base64_encode(declaring(0, 2)); },
           unsafe("image_size")},
          {"no header chunk",
           [](Json& r) {
             // Bytes 8 to 32 are the 25-byte header chunk after the 8-byte signature (4 length, 4
             // type, 13 data, 4 CRC). Without it no size can be read, and the error is image_size
             // rather than png_incomplete.
             Bytes bare = png_of(2, 2);
             bare.erase(bare.begin() + 8, bare.begin() + 33);
             r["image_base64"] = base64_encode(bare);
           },
           unsafe("image_size")},
      });
}

TEST(RedactionReply, TakesImagesBeyondTheFormerDecodeLimitWithTheirLayer) {
  // 4096 × 4097 RGBA is over 64 MiB decoded, as a 6000 × 4000 photo is.
  const Bytes large = png_of(4096, 4097);
  Json reply = full_reply();
  reply["image_base64"] = base64_encode(large);
  reply["confirmed_review"]["image_base64"] = base64_encode(large);
  auto result = read_redaction_reply(reply);
  ASSERT_TRUE(result.ok()) << result.error().detail.value_or("");
  EXPECT_EQ(result->png_bytes, large);
  EXPECT_TRUE(result->confirmed_png.has_value());
}

TEST(RedactionReply, ReviewAreas) {
  // Sets review_default to visible so the count check applies. review_regions defaults to the
  // list's length, so only cases that pass their own count hit review_areas_count.
  auto with_areas = [](Json areas, Json regions = nullptr) {
    return [areas, regions](Json& r) {
      r["review_areas"] = areas;
      r["review_regions"] = regions.is_null() ? Json(areas.size()) : regions;
      r["review_default"] = "visible";
    };
  };
  // 200 areas are accepted and 201 rejected. The 201 case passes a matching count, so only the
  // size limit can fail it.
  Json two_hundred = Json::array();
  for (int i = 0; i < 200; ++i)
    two_hundred.push_back(review_area(i));
  Json two_hundred_one = two_hundred;
  two_hundred_one.push_back(review_area(200));

  // Ids must be JSON integers in 0 to 4294967295: 3.0, negatives and text fail. A bbox needs
  // exactly four numbers in [0,1] with x0 ≤ x1, and zero width is allowed here.
  run_cases(
      plain_reply,
      {
          {"200 areas", with_areas(two_hundred), std::nullopt},
          {"201 areas", with_areas(two_hundred_one, 201), unsafe("review_areas")},
          {"repeated id", with_areas({review_area(1), review_area(1)}), unsafe("review_areas")},
          {"id 0", with_areas({review_area(0)}), std::nullopt},
          {"id 2^32-1", with_areas({review_area(4294967295u)}), std::nullopt},
          {"id 2^32", with_areas({review_area(4294967296u)}), unsafe("review_areas")},
          {"id 3.0", with_areas({review_area(3.0)}), unsafe("review_areas")},
          {"id negative", with_areas({review_area(-1)}), unsafe("review_areas")},
          {"id text", with_areas({review_area("1")}), unsafe("review_areas")},
          {"zero width", with_areas({review_area(1, {0.5, 0.1, 0.5, 0.2})}), std::nullopt},
          {"integers 0 and 1", with_areas({review_area(1, {0, 0, 1, 1})}), std::nullopt},
          {"above 1", with_areas({review_area(1, {0, 0, 1.0000001, 1})}), unsafe("review_areas")},
          {"below 0", with_areas({review_area(1, {-0.0001, 0, 1, 1})}), unsafe("review_areas")},
          {"x0 > x1", with_areas({review_area(1, {0.6, 0, 0.5, 1})}), unsafe("review_areas")},
          {"three numbers", with_areas({review_area(1, {0, 0, 1})}), unsafe("review_areas")},
          {"five numbers", with_areas({review_area(1, {0, 0, 1, 1, 1})}), unsafe("review_areas")},
          {"text coordinate", with_areas({review_area(1, {"0", 0, 1, 1})}), unsafe("review_areas")},
          {"reason missing",
           [](Json& r) {
             // An area with no reason member is rejected as a whole list.
             r["review_areas"] = {{{"id", 1}, {"bbox", {0, 0, 1, 1}}}};
           },
           unsafe("review_areas")},
          {"not an array", [](Json& r) { r["review_areas"] = Json::object(); },
           unsafe("review_areas")},
          {"null", [](Json& r) { r["review_areas"] = nullptr; }, unsafe("review_areas")},
          {"element not an object", with_areas({1}), unsafe("review_areas")},
          {"count differs when visible", with_areas({review_area(1)}, 2),
           unsafe("review_areas_count")},
          {"count differs when hidden",
           [](Json& r) {
             // When review is hidden, a count that disagrees with the list is tolerated.
             r["review_areas"] = {review_area(1)};
             r["review_regions"] = 2;
             r["review_default"] = "hidden";
           },
           std::nullopt},
          {"missing list, visible, 0 regions",
           [](Json& r) {
             // A missing list counts as zero areas when visible: 0 regions passes, 1 fails the
             // count check.
             r["review_default"] = "visible";
             r["review_regions"] = 0;
           },
           std::nullopt},
          {"missing list, visible, 1 region",
           [](Json& r) {
             r["review_default"] = "visible";
             r["review_regions"] = 1;
           },
           unsafe("review_areas_count")},
      });
}

TEST(RedactionReply, ProtectedAreasAndConfirmedLayer) {
  // Each protected id is "text:" or "visual:" followed by digit groups joined by single colons.
  // The type must be non-empty, with no lower case, hyphen or space. Zero width is rejected here,
  // unlike review areas.
  auto with_areas = [](Json areas) { return [areas](Json& r) { r["protected_areas"] = areas; }; };
  auto layer = [](Bytes png, std::string type = "image/png") {
    return [png, type](Json& r) {
      r["confirmed_review"] = {{"content_type", type}, {"image_base64", base64_encode(png)}};
    };
  };
  // 501 areas exceed the limit.
  Json five_hundred_one = Json::array();
  for (int i = 0; i < 501; ++i)
    five_hundred_one.push_back(protected_area("text:" + std::to_string(i)));
  Bytes trailing = png_of(4, 3);
  trailing.push_back(0);

  // full_reply has protected areas and a layer, and they must come together: dropping the layer
  // gives confirmed_layer_missing, and dropping or emptying the areas gives
  // confirmed_area_missing.
  run_cases(
      full_reply,
      {
          {"text id", with_areas({protected_area("text:123")}), std::nullopt},
          {"visual id with groups", with_areas({protected_area("visual:1:22:333")}), std::nullopt},
          {"prefix alone", with_areas({protected_area("text:")}), unsafe("protected_areas")},
          {"letter after prefix", with_areas({protected_area("text:1a")}),
           unsafe("protected_areas")},
          {"ending in colon", with_areas({protected_area("text:1:")}), unsafe("protected_areas")},
          {"two colons", with_areas({protected_area("visual:1::2")}), unsafe("protected_areas")},
          {"other prefix", with_areas({protected_area("face:1")}), unsafe("protected_areas")},
          {"upper-case prefix", with_areas({protected_area("TEXT:1")}), unsafe("protected_areas")},
          {"id not text", with_areas({protected_area(1)}), unsafe("protected_areas")},
          {"repeated id", with_areas({protected_area("text:1"), protected_area("text:1")}),
           unsafe("protected_areas")},
          {"type empty", with_areas({protected_area("text:1", "")}), unsafe("protected_areas")},
          {"type lower case", with_areas({protected_area("text:1", "Person")}),
           unsafe("protected_areas")},
          {"type hyphen", with_areas({protected_area("text:1", "ID-CARD")}),
           unsafe("protected_areas")},
          {"type blank", with_areas({protected_area("text:1", "ID CARD")}),
           unsafe("protected_areas")},
          {"type missing",
           [](Json& r) {
             // A protected area with no type member fails.
             r["protected_areas"] = {{{"id", "text:1"}, {"bbox", {0, 0, 1, 1}}}};
           },
           unsafe("protected_areas")},
          {"zero width", with_areas({protected_area("text:1", "PERSON", {0.5, 0, 0.5, 1})}),
           unsafe("protected_areas")},
          {"501 areas", with_areas(five_hundred_one), unsafe("protected_areas")},
          {"no confirmed layer", [](Json& r) { r.erase("confirmed_review"); },
           unsafe("confirmed_layer_missing")},
          {"layer without areas", [](Json& r) { r["protected_areas"] = Json::array(); },
           unsafe("confirmed_area_missing")},
          {"layer without areas member", [](Json& r) { r.erase("protected_areas"); },
           unsafe("confirmed_area_missing")},
          {"layer not an object", [](Json& r) { r["confirmed_review"] = "x"; },
           unsafe("confirmed_layer")},
          {"layer image missing", [](Json& r) { r["confirmed_review"].erase("image_base64"); },
           unsafe("confirmed_layer")},
          {"layer bad base64", [](Json& r) { r["confirmed_review"]["image_base64"] = "abc"; },
           unsafe("confirmed_layer")},
          {"layer one pixel wider", layer(png_of(5, 3)), unsafe("confirmed_layer")},
          {"layer one pixel taller", layer(png_of(4, 4)), unsafe("confirmed_layer")},
          {"layer content type", layer(png_of(4, 3), "image/jpeg"), unsafe("confirmed_layer")},
          {"layer with bytes after IEND", layer(trailing), unsafe("confirmed_layer")},
          {"layer not a PNG", layer(Bytes(40, 7)),
           AppError(ErrorCode::capture_failed, "png_decode")},
          {"layer declaring a huge size", layer(declaring(16000, 16000, png_of(4, 3))),
           unsafe("confirmed_layer")},
      });
}

// A layer must be image/png, complete, and exactly the main image's 4 × 3 size. Bytes that are no
// PNG at all fail as capture_failed png_decode rather than unsafe.
TEST(RedactionReply, LenientReadersNeverFail) {
  // Type counts are kept only as non-negative integers, and zero is kept. 5000000000 clamps to
  // 4294967295, while -1, 1.5 and "3" are dropped.
  Json counts = {{"A", 1}, {"B", -1}, {"C", 1.5}, {"D", "3"}, {"E", 5000000000ull}, {"F", 0}};
  EXPECT_EQ(read_type_counts(counts),
            (std::map<std::string, std::uint32_t>{{"A", 1}, {"E", 4294967295u}, {"F", 0}}));
  // A value that is not an object gives an empty map.
  EXPECT_TRUE(read_type_counts(Json::array({1})).empty());

  // read_u32_field clamps the same way but returns 0 for negative, fractional, exponent-written,
  // text or missing values. 1e3 reads as 0 although it equals 1000.
  Json object = {{"big", 5000000000ull}, {"neg", -5},   {"frac", 2.5},
                 {"exp", 1e3},           {"text", "7"}, {"ok", 42}};
  EXPECT_EQ(read_u32_field(object, "big"), 4294967295u);
  EXPECT_EQ(read_u32_field(object, "ok"), 42u);
  for (const char* name : {"neg", "frac", "exp", "text", "missing"})
    EXPECT_EQ(read_u32_field(object, name), 0u) << name;

  // Parsed from text, 1e3 and 3.0 are floating values, so both still read 0.
  auto exp = parse_json_strict(R"({"n":1e3,"m":3.0})");
  ASSERT_TRUE(exp.ok());
  EXPECT_EQ(read_u32_field(*exp, "n"), 0u);
  EXPECT_EQ(read_u32_field(*exp, "m"), 0u);

  // Wrong types for entity_count, review_default and type_counts do not fail the reply.
  // review_default true is not the string "visible", so review stays hidden.
  Json reply = plain_reply();
  reply["entity_count"] = 5000000000ull;
  reply["review_default"] = true;
  reply["type_counts"] = "many";
  auto result = read_redaction_reply(reply);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->entity_count, 4294967295u);
  EXPECT_FALSE(result->review_default_visible);
  EXPECT_TRUE(result->type_counts.empty());

  // read_bbox returns any array of numbers without checking length or range. A single non-number
  // gives nullopt.
  EXPECT_EQ(read_bbox(Json::array({0, 1, 0.5})), (std::vector<double>{0, 1, 0.5}));
  EXPECT_FALSE(read_bbox(Json::array({0, nullptr})).has_value());
}

TEST(RedactionReply, IntegersBeyondSixtyFourBitsSaturateAsWritten) {
  // Read from the reply's text: only the text tells an integer from a number with an exponent.
  auto reply = parse_json_response(200, R"({
      "at_limit": 18446744073709551615, "just_over": 18446744073709551616,
      "huge": 100000000000000000000000000000000000000000, "exponent": 1e30,
      "negative": -100000000000000000000,
      "type_counts": {"PERSON": 99999999999999999999999, "EMAIL": 1e25, "IBAN": 2}})");
  // 2^64 − 1, 2^64 and a 42-digit integer all saturate to the 32-bit maximum, while 1e30 and a
  // large negative read 0. In type_counts, 1e25 is dropped but an integer too large for 64 bits is
  // clamped.
  ASSERT_TRUE(reply.ok());
  for (const char* name : {"at_limit", "just_over", "huge"})
    EXPECT_EQ(read_u32_field(*reply, name), 4294967295u) << name;
  for (const char* name : {"exponent", "negative"})
    EXPECT_EQ(read_u32_field(*reply, name), 0u) << name;
  EXPECT_EQ(read_type_counts((*reply)["type_counts"]),
            (std::map<std::string, std::uint32_t>{{"IBAN", 2}, {"PERSON", 4294967295u}}));
}

TEST(RedactionReply, CompletePngIsSignatureAndEmptyIend) {
  Bytes png = png_of(1, 1);
  // A PNG needs the signature and a well-formed end chunk. The 20-byte table is accepted; erasing
  // its byte at offset 8, right after the signature, or changing the second signature byte makes
  // it fail.
  EXPECT_TRUE(is_complete_png(png));
  Bytes minimal = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00,
                   0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_TRUE(is_complete_png(minimal));
  minimal.erase(minimal.begin() + 8);
  EXPECT_FALSE(is_complete_png(minimal));
  Bytes wrong_signature = png;
  wrong_signature[1] = 'p';
  EXPECT_FALSE(is_complete_png(wrong_signature));
}

TEST(RedactionForm, FourPartsInOrder) {
  Bytes png = png_of(1, 1);
  // The form has four parts in fixed order. Only the first, holding the raw PNG bytes as a string,
  // carries a file name and content type. The others are plain fields: domain as given,
  // review_default "visible" and review_confirmed "1".
  auto form = redaction_form(png, "hr_payroll");
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[0].name, "file");
  EXPECT_EQ(form[0].file_name, "screenshot.png");
  EXPECT_EQ(form[0].content_type, "image/png");
  EXPECT_EQ(form[0].data, std::string(png.begin(), png.end()));
  EXPECT_EQ(form[1].name, "domain");
  EXPECT_EQ(form[1].data, "hr_payroll");
  EXPECT_EQ(form[2].name, "review_default");
  EXPECT_EQ(form[2].data, "visible");
  EXPECT_EQ(form[3].name, "review_confirmed");
  EXPECT_EQ(form[3].data, "1");
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_TRUE(form[i].file_name.empty() && form[i].content_type.empty());
}

}  // namespace
}  // namespace velamark
