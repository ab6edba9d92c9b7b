// Image attachments in the form the agent.run request carries them.
#include <gtest/gtest.h>

#include "api/base64.h"
#include "api/records.h"

namespace {

using api::AttachedImage;
using api::ImageFormat;

// Pins down how image attachments are written for a request: bytes become padded base64, the
// chosen format becomes a MIME type, and a list becomes a JSON array in the same order. The file
// extension is matched to a format separately, before any bytes are involved.
TEST(Base64, PadsToWholeQuads) {
  // The length is given where bytes include a zero, which would otherwise end the string. FF FE 00
  // makes "//4A" and the single 3F left over makes "Pw==".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x3f", 4), "//4APw=="},
      {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(api::base64_encode(bytes), text);
}

TEST(AttachedImages, KeepBytesOrderAndTheFormatChosenWhenAttached) {
  // JPEG bytes attached as a PNG file go as PNG: the format is never guessed from the bytes.
  std::string jpeg_bytes("\xff\xd8\xff\xe0", 4);
  // FF D8 FF gives "/9j/" and the lone E0 gives "4A==".
  EXPECT_EQ(AttachedImage::from_image(jpeg_bytes, ImageFormat::Png),
            (AttachedImage{.data = "/9j/4A==", .mime_type = "image/png"}));
  EXPECT_EQ(AttachedImage::from_image("", ImageFormat::Jpeg).data, "");
  const std::vector<std::pair<ImageFormat, const char*>> mimes = {
      {ImageFormat::Png, "image/png"},   {ImageFormat::Jpeg, "image/jpeg"},
      {ImageFormat::Webp, "image/webp"}, {ImageFormat::Gif, "image/gif"},
      {ImageFormat::Other, "image/png"}};
  for (const auto& [format, mime] : mimes) {
    EXPECT_EQ(AttachedImage::from_image("x", format).mime_type, mime);
  }
  auto list = api::images_to_json({AttachedImage::from_image("ab", ImageFormat::Gif),
                                   AttachedImage::from_image("abc", ImageFormat::Webp)});
  // Comparing the dumped text also fixes the order of the images and the spelling of the field
  // names.
  EXPECT_EQ(list.dump(), R"([{"data":"YWI=","mimeType":"image/gif"},)"
                         R"({"data":"YWJj","mimeType":"image/webp"}])");
  EXPECT_EQ(api::images_to_json({}).dump(), "[]");
}

TEST(AttachedImages, FormatFromTheFileExtension) {
  // Upper, lower and mixed case all match.
  EXPECT_EQ(api::image_format_for_extension("JPG"), ImageFormat::Jpeg);
  EXPECT_EQ(api::image_format_for_extension("jpeg"), ImageFormat::Jpeg);
  EXPECT_EQ(api::image_format_for_extension("Png"), ImageFormat::Png);
  EXPECT_EQ(api::image_format_for_extension("webp"), ImageFormat::Webp);
  EXPECT_EQ(api::image_format_for_extension("GIF"), ImageFormat::Gif);
  // An unknown extension gives no format at all, not ImageFormat::Other, which would go out as
  // PNG.
  EXPECT_EQ(api::image_format_for_extension("bmp"), std::nullopt);
  EXPECT_EQ(api::image_format_for_extension(""), std::nullopt);
}

}  // namespace
