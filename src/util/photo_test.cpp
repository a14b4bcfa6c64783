// The menu photo normaliser: upright, on white, bounded, and refusing what is no picture.
#include <gtest/gtest.h>

#include <vips/vips8>

#include "util/images.h"

namespace qm::util {
namespace {

using vips::VImage;

std::string encode(const VImage& im, const char* suffix, vips::VOption* opts = nullptr) {
    void* buf = nullptr;
    size_t len = 0;
    im.write_to_buffer(suffix, &buf, &len, opts);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

MenuPhoto ok(const std::string& bytes) {
    auto r = menu_photo(bytes);
    EXPECT_TRUE(std::holds_alternative<MenuPhoto>(r));
    return std::holds_alternative<MenuPhoto>(r) ? std::get<MenuPhoto>(r) : MenuPhoto{};
}

TEST(MenuPhoto, TurnedUprightShrunkAndFlattenedOnWhite) {
    start_image_library();
    // A 4000 × 3000 JPEG whose EXIF says "turn a quarter": it is 1200 × 1600 upright.
    VImage big = VImage::black(4000, 3000, VImage::option()->set("bands", 3)) + 60;
    big = big.cast(VIPS_FORMAT_UCHAR).copy();
    big.set(VIPS_META_ORIENTATION, 6);
    MenuPhoto p = ok(encode(big, ".jpg"));
    EXPECT_EQ(p.width, 1200);
    EXPECT_EQ(p.height, 1600);
    EXPECT_EQ(p.etag.size(), 16u);
    EXPECT_EQ(p.webp.substr(8, 4), "WEBP");
    // A small picture is never enlarged; a transparent one comes out white.
    VImage clear =
        (VImage::black(10, 8, VImage::option()->set("bands", 4))).cast(VIPS_FORMAT_UCHAR);
    p = ok(encode(clear, ".png"));
    EXPECT_EQ(p.width, 10);
    EXPECT_EQ(p.height, 8);
    VImage back = VImage::new_from_buffer(p.webp, "");
    EXPECT_GT(back.avg(), 240);
    EXPECT_EQ(back.bands(), 3);
}

TEST(MenuPhoto, WhatIsNoUsablePictureIsRefused) {
    start_image_library();
    const std::string png =
        encode((VImage::black(4, 4, VImage::option()->set("bands", 3)) + 9).cast(VIPS_FORMAT_UCHAR),
               ".png");
    // A header that declares 8000 × 8000 (64 megapixels) over a few bytes: a bomb.
    const std::string bomb = encode((VImage::black(8000, 8000)).cast(VIPS_FORMAT_UCHAR), ".png",
                                    VImage::option()->set("compression", 9));
    EXPECT_EQ(std::get<ImageProblem>(menu_photo(bomb)), ImageProblem::too_large);
    for (const std::string& bad :
         {std::string(), std::string("GIF89a......"), png.substr(0, png.size() / 2),
          std::string(kMaxPhotoBytes + 1, 'x')})
        EXPECT_TRUE(std::holds_alternative<ImageProblem>(menu_photo(bad)));
}

}  // namespace
}  // namespace qm::util
