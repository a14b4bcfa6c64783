// Uploaded images: the logo's two forms (sizes, upright, transparency on white, dithered
// black and white), the refusals of files that are not images, do not decode to the end,
// or declare more than we open, and what one upload (and a burst of them) costs in memory.
#include "util/images.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vips/vips8>

#include "crafted_images.h"
#include "util/crypto.h"

using namespace qm;
using vips::VImage;

namespace {

std::string encode(const VImage& im, const char* suffix, vips::VOption* options = nullptr) {
    void* buf = nullptr;
    size_t len = 0;
    im.write_to_buffer(suffix, &buf, &len, options);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// A picture with detail everywhere (noise compresses badly, so a cut file is really cut).
std::string noisy_png(int w, int h, int bands = 3) {
    util::start_image_library();
    VImage im = VImage::gaussnoise(w, h, VImage::option()->set("mean", 128.0)->set("sigma", 40.0))
                    .cast(VIPS_FORMAT_UCHAR);
    if (bands > 1) im = VImage::bandjoin(std::vector<VImage>(bands, im));
    return encode(im.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                  ".png");
}

VImage decode(const std::string& png) {
    return VImage::new_from_buffer(png.data(), png.size(), "");
}

util::LogoForms forms_of(const std::string& bytes) {
    auto out = util::logo_forms(bytes);
    EXPECT_TRUE(std::holds_alternative<util::LogoForms>(out));
    return std::holds_alternative<util::LogoForms>(out) ? std::get<util::LogoForms>(out)
                                                        : util::LogoForms{};
}

// A small real PNG whose header claims `w` × `h`.
std::string png_claiming(uint32_t w, uint32_t h) {
    return test::png_claiming(noisy_png(16, 16), w, h);
}

}  // namespace

TEST(LogoForms, ShrunkToTheScreenBoxAndThePrinterWidthNeverEnlarged) {
    struct Case {
        int w, h, screen_w, screen_h, print_w, print_h;
    } cases[] = {
        {2000, 1000, 512, 256, 576, 288}, {300, 100, 300, 100, 300, 100},
        {1000, 333, 512, 170, 576, 192},  // print height rounded: 191.808
        {100, 1500, 34, 512, 100, 1500},  {600, 600, 512, 512, 576, 576},
    };
    for (const auto& k : cases) {
        const auto forms = forms_of(noisy_png(k.w, k.h));
        const VImage screen = decode(forms.screen_png), print = decode(forms.print_png);
        EXPECT_EQ(screen.width(), k.screen_w) << k.w << "x" << k.h;
        EXPECT_EQ(screen.height(), k.screen_h) << k.w << "x" << k.h;
        EXPECT_EQ(screen.bands(), 4) << "RGBA";
        EXPECT_EQ(print.width(), k.print_w) << k.w << "x" << k.h;
        EXPECT_EQ(print.height(), k.print_h) << k.w << "x" << k.h;
        EXPECT_EQ(print.bands(), 1);
        // 1-bit: only black and white, written with a bit depth of one.
        EXPECT_EQ(static_cast<unsigned char>(forms.print_png[24]), 1) << "IHDR bit depth";
        const VImage hist = print.hist_find();
        EXPECT_EQ(hist.getpoint(0, 0)[0] + hist.getpoint(255, 0)[0],
                  static_cast<double>(k.print_w) * k.print_h);
    }
}

TEST(LogoForms, TurnedUprightByItsOrientation) {
    util::start_image_library();
    VImage wide = VImage::black(300, 200).copy();
    wide.set(VIPS_META_ORIENTATION, 6);  // stored on its side: shown 200 × 300
    const std::string jpeg = encode(wide, ".jpg");
    const auto size = util::image_size(jpeg);
    ASSERT_TRUE(std::holds_alternative<util::ImageSize>(size));
    EXPECT_EQ(std::get<util::ImageSize>(size).width, 200);
    EXPECT_EQ(std::get<util::ImageSize>(size).height, 300);
    const auto forms = forms_of(jpeg);
    EXPECT_EQ(decode(forms.screen_png).width(), 200);
    EXPECT_EQ(decode(forms.screen_png).height(), 300);
    EXPECT_EQ(decode(forms.print_png).width(), 200);
}

TEST(LogoForms, TransparencyPrintsWhiteAndGreyIsDithered) {
    util::start_image_library();
    // Fully transparent black: the print form is white everywhere, not black.
    const auto clear = forms_of(
        encode(VImage::black(120, 40, VImage::option()->set("bands", 4))
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
               ".png"));
    EXPECT_EQ(decode(clear.print_png).min(), 255);
    EXPECT_EQ(decode(clear.screen_png).extract_band(3).max(), 0) << "alpha kept on screen";

    // Flat 50 % grey: a threshold would give one colour; dithering gives about half black.
    const auto grey =
        forms_of(encode((VImage::black(200, 100) + 128).cast(VIPS_FORMAT_UCHAR), ".png"));
    const VImage print = decode(grey.print_png);
    const double black_share = 1.0 - print.avg() / 255.0;
    EXPECT_GT(black_share, 0.4);
    EXPECT_LT(black_share, 0.6);
    // Opaque black stays black.
    const auto ink = forms_of(encode(VImage::black(50, 50), ".png"));
    EXPECT_EQ(decode(ink.print_png).max(), 0);
}

TEST(LogoForms, RefusesWhatItCannotOrMustNotOpen) {
    const std::string good = noisy_png(400, 300);
    struct Case {
        std::string what, bytes;
        util::ImageProblem problem;
    } cases[] = {
        {"empty", "", util::ImageProblem::unreadable},
        {"text", "hello, this is not a picture\n", util::ImageProblem::unreadable},
        {"truncated", good.substr(0, good.size() / 2), util::ImageProblem::unreadable},
        {"svg",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)",
         util::ImageProblem::unreadable},
        {"20000 x 20000 claimed", png_claiming(20000, 20000), util::ImageProblem::too_large},
        {"7000 x 6000 claimed", png_claiming(7000, 6000), util::ImageProblem::too_large},
    };
    for (const auto& k : cases) {
        const auto out = util::logo_forms(k.bytes);
        ASSERT_TRUE(std::holds_alternative<util::ImageProblem>(out)) << k.what;
        EXPECT_EQ(std::get<util::ImageProblem>(out), k.problem) << k.what;
    }
    // Exactly the limit is opened (its header at least).
    const auto size = util::image_size(png_claiming(8000, 5000));
    ASSERT_TRUE(std::holds_alternative<util::ImageSize>(size));
    EXPECT_EQ(std::get<util::ImageSize>(size).width, 8000);
}

TEST(Uploads, CraftedPicturesAreRefusedByTheLogoAndThePhotoAlike) {
    for (const auto& k : test::crafted_images()) {
        const auto logo = util::logo_forms(k.bytes);
        ASSERT_TRUE(std::holds_alternative<util::ImageProblem>(logo)) << k.what;
        EXPECT_EQ(std::get<util::ImageProblem>(logo), k.problem) << k.what;
        const auto photo = util::menu_photo(k.bytes);
        ASSERT_TRUE(std::holds_alternative<util::ImageProblem>(photo)) << k.what;
        EXPECT_EQ(std::get<util::ImageProblem>(photo), k.problem) << k.what;
    }
    // The sides at the limit are still opened.
    const auto edge = util::menu_photo(test::flat_png(util::kMaxImageSide, 40));
    ASSERT_TRUE(std::holds_alternative<util::MenuPhoto>(edge));
    EXPECT_EQ(std::get<util::MenuPhoto>(edge).width, 1600);
}

TEST(GuestAvatar, ASquareOf512UprightOnWhiteWhateverWasSent) {
    util::start_image_library();
    auto avatar_of = [](const std::string& bytes) {
        const auto out = util::guest_avatar(bytes);
        EXPECT_TRUE(std::holds_alternative<util::Avatar>(out));
        if (!std::holds_alternative<util::Avatar>(out)) return VImage::black(1, 1);
        const std::string& webp = std::get<util::Avatar>(out).webp;
        // Copied into memory: the image must outlive the answer's bytes.
        return VImage::new_from_buffer(webp.data(), webp.size(), "").copy_memory();
    };
    // A wide picture is cut to its middle, a small one enlarged to fill the square.
    VImage wide =
        VImage::black(900, 300).new_from_image(std::vector<double>{255}).cast(VIPS_FORMAT_UCHAR);
    wide.draw_rect(std::vector<double>{0}, 0, 0, 300, 300, VImage::option()->set("fill", true));
    const VImage cut = avatar_of(encode(wide, ".png"));
    EXPECT_EQ(cut.width(), util::kAvatarSide);
    EXPECT_EQ(cut.height(), util::kAvatarSide);
    EXPECT_GT(cut.getpoint(10, 256)[0], 200) << "the black left third was cut away";
    EXPECT_EQ(avatar_of(test::flat_png(40, 30)).width(), util::kAvatarSide);
    // Turned upright; transparency laid on white.
    VImage side = VImage::black(300, 200).copy();
    side.set(VIPS_META_ORIENTATION, 6);
    EXPECT_EQ(avatar_of(encode(side, ".jpg")).height(), util::kAvatarSide);
    const VImage clear = avatar_of(
        encode(VImage::black(120, 40, VImage::option()->set("bands", 4))
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
               ".png"));
    EXPECT_GT(clear.min(), 250);
    const auto a = std::get<util::Avatar>(util::guest_avatar(test::flat_png(64, 64)));
    EXPECT_EQ(a.etag, util::to_hex(util::sha256(a.webp)).substr(0, 16));
    // The refusals of every upload, and nothing empty.
    for (const auto& k : test::crafted_images()) {
        const auto out = util::guest_avatar(k.bytes);
        ASSERT_TRUE(std::holds_alternative<util::ImageProblem>(out)) << k.what;
    }
    EXPECT_TRUE(std::holds_alternative<util::ImageProblem>(util::guest_avatar("")));
}

namespace {

int64_t peak_rss_bytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<int64_t>(u.ru_maxrss) * 1024;
}

constexpr int64_t kMiB = 1 << 20;

}  // namespace

// Resource bounds, not timings: the high-water marks of the image library's pixel memory and
// of the process while the largest picture an upload may send becomes a photo and a logo.
// Before the bounds one such upload took the server from 104 MB to 662 MB.
TEST(Uploads, OneUploadsPeakMemoryIsBounded) {
    const std::string png = test::large_transparent_png();
    EXPECT_LT(png.size(), 300000u) << "a tiny file for its 36 megapixels";
    const int64_t rss_before = peak_rss_bytes();
    const auto photo = util::menu_photo(png);
    ASSERT_TRUE(std::holds_alternative<util::MenuPhoto>(photo));
    EXPECT_EQ(std::get<util::MenuPhoto>(photo).width, 1600);
    const int64_t photo_pixels = static_cast<int64_t>(vips_tracked_get_mem_highwater());
    const int64_t photo_rss = peak_rss_bytes() - rss_before;
    ASSERT_TRUE(std::holds_alternative<util::LogoForms>(util::logo_forms(png)));
    const int64_t pixels = static_cast<int64_t>(vips_tracked_get_mem_highwater());
    const int64_t rss = peak_rss_bytes() - rss_before;
    std::printf(
        "one 6000 x 6000 RGBA upload: as a photo, image library peak %lld MiB and process "
        "peak growth %lld MiB; then as a logo, %lld MiB and %lld MiB\n",
        static_cast<long long>(photo_pixels / kMiB), static_cast<long long>(photo_rss / kMiB),
        static_cast<long long>(pixels / kMiB), static_cast<long long>(rss / kMiB));
    // A photo is laid on white before it is shrunk: bytes, not premultiplied floats.
    EXPECT_LT(photo_pixels, 96 * kMiB);
    // The logo keeps its transparency for the screen form.
    EXPECT_LT(pixels, 192 * kMiB);
    // Generous: the sanitizers' own bookkeeping grows with every allocation.
    EXPECT_LT(rss, 512 * kMiB);
}

TEST(Uploads, ABurstOfUploadsWaitsForTheImageSlots) {
    const std::string png = test::large_transparent_png();
    const int64_t rss_before = peak_rss_bytes();
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (std::holds_alternative<util::MenuPhoto>(util::menu_photo(png))) ++made;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(made.load(), 8);
    const int64_t pixels = static_cast<int64_t>(vips_tracked_get_mem_highwater());
    const int64_t rss = peak_rss_bytes() - rss_before;
    std::printf("eight at once: image library peak %lld MiB, process peak growth %lld MiB\n",
                static_cast<long long>(pixels / kMiB), static_cast<long long>(rss / kMiB));
    // At most kImageJobs pictures are in memory at once, not eight.
    EXPECT_LT(pixels, util::kImageJobs * 96 * kMiB);
    EXPECT_LT(rss, util::kImageJobs * 512 * kMiB);
}
