// Uploaded images: decoding what a person sent, turning it upright and deriving the forms
// the program keeps (the company logo's two forms, a menu photograph). Every upload passes
// one decoder. Only PNG, JPEG and WebP are opened; a header that declares a side over
// kMaxImageSide or more than kMaxImagePixels is refused before a pixel is decoded (a tiny
// file may declare a huge image), and so is an image that does not decode to the end (a
// cut file, a JPEG whose header promises more than its data holds).
//
// The work is bounded: pixels are decoded in sequence and shrunk while loading where the
// format allows, the library keeps no cache and one thread per image, and at most
// kImageJobs images are worked on at once in the process (others wait their turn), so a
// burst of uploads costs a few images' memory and cores, not one per request.
//
// Thread-safety: the image library is started once per process on first use; the
// functions keep no state of their own (the job slots aside) and may be called from
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm::util {

inline constexpr int64_t kMaxImagePixels = 40000000;
// Each side: a 1 × 4,000,000 strip is within the pixel limit, yet costs seconds of work
// for every pixel row it has.
inline constexpr int kMaxImageSide = 10000;
// An interlaced PNG or a progressive JPEG cannot be decoded in sequence: the whole frame
// (or its coefficients) is held at once, so its decoded size is bounded too.
inline constexpr int64_t kMaxWholeFrameBytes = 256LL << 20;
// Images worked on at once in the process.
inline constexpr int kImageJobs = 2;

enum class ImageProblem {
    unreadable,  // not PNG, JPEG or WebP, or it does not decode to the end
    too_large,   // a side above kMaxImageSide, or more pixels (or frame bytes) than allowed
};

// Starts the image library once per process (every function here calls it; code that
// builds images with the library directly, such as tests, calls it first).
void start_image_library();

struct ImageSize {
    int width = 0, height = 0;
};

// The upright size an upload declares (EXIF orientation applied), read from its header
// without decoding the pixels; the problem when it cannot be opened or is too large.
std::variant<ImageSize, ImageProblem> image_size(std::string_view bytes);

// The two forms of the company logo, as PNG files.
struct LogoForms {
    // RGBA, shrunk (never enlarged) to fit 512 × 512, proportions kept.
    std::string screen_png;
    // For receipt printers: transparency on white, at most 576 pixels wide (height in
    // proportion, at least 1), grey dithered to 1-bit black and white.
    std::string print_png;
};

std::variant<LogoForms, ImageProblem> logo_forms(std::string_view bytes);

// A menu photograph as it is kept: upright, transparency on white, shrunk
// (never enlarged) to fit 1600 × 1600, WebP at quality 82 with the slowest, best method.
inline constexpr size_t kMaxPhotoBytes = 10485760;  // 10 MiB
struct MenuPhoto {
    std::string webp;
    int width = 0, height = 0;
    std::string etag;  // the first 16 hex digits of the SHA-256 of `webp`
};
// Refuses (unreadable) empty input or more than kMaxPhotoBytes, besides the refusals of
// every upload.
std::variant<MenuPhoto, ImageProblem> menu_photo(std::string_view bytes);

// A guest's profile photo: normalised as a menu photograph is (the same refusals), then
// cropped to the centre and scaled to exactly 512 × 512, WebP at quality 84.
inline constexpr int kAvatarSide = 512;
struct Avatar {
    std::string webp;
    std::string etag;  // the first 16 hex digits of the SHA-256 of `webp`
};
std::variant<Avatar, ImageProblem> guest_avatar(std::string_view bytes);

}  // namespace qm::util
