#include "util/images.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <vips/vips8>

namespace qm::util {

void start_image_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmar") != 0)
            throw std::runtime_error("the image library could not start");
        // One upload's decoded pixels are never needed again: caching them only holds
        // memory.
        vips_cache_set_max(0);
        // Uploads come from anyone with a browser: loaders the library itself does not
        // trust with hostile files never run.
        vips_block_untrusted_set(TRUE);
    });
}

namespace {

using vips::VError;
using vips::VImage;

// Frees the per-thread buffers the library keeps on threads it did not create (the
// server's workers), so an idle worker does not hold them.
struct ThreadBuffers {
    ~ThreadBuffers() { vips_thread_shutdown(); }
};

// The loader the library would pick, limited to the formats we take.
bool accepted_format(std::string_view bytes) {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) {
        vips_error_clear();
        return false;
    }
    const std::string_view name = loader;
    return name.starts_with("VipsForeignLoadPng") || name.starts_with("VipsForeignLoadJpeg") ||
           name.starts_with("VipsForeignLoadWebp");
}

// The header of the upload, its pixels left undecoded.
VImage open_header(std::string_view bytes) {
    return VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                   VImage::option()
                                       ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                       ->set("fail_on", VIPS_FAIL_ON_ERROR));
}

ImageSize upright_size(const VImage& head) {
    int orientation = 1;
    if (head.get_typeof(VIPS_META_ORIENTATION) != 0)
        orientation = head.get_int(VIPS_META_ORIENTATION);
    // Orientations 5 to 8 turn the picture a quarter: width and height trade places.
    if (orientation >= 5 && orientation <= 8) return {head.height(), head.width()};
    return {head.width(), head.height()};
}

// The upload decoded, turned upright and resampled to `width` × `height` (or shrunk to fit
// that box when `exact` is false), decoding only what the result needs.
VImage decode(std::string_view bytes, int width, int height, bool exact) {
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> owned(
        blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    return VImage::thumbnail_buffer(
        blob, width,
        VImage::option()
            ->set("height", height)
            ->set("size", exact ? VIPS_SIZE_FORCE : VIPS_SIZE_DOWN)
            // The loader's own option: the thumbnail's "fail_on" does not reach a buffer's
            // loader in this version, and a cut file would decode as grey.
            ->set("option_string", "fail_on=error"));
}

VImage to_rgba(VImage im) {
    if (im.interpretation() != VIPS_INTERPRETATION_sRGB)
        im = im.colourspace(VIPS_INTERPRETATION_sRGB);
    if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
    if (!im.has_alpha()) im = im.bandjoin_const({255});
    return im;
}

std::string png_of(const VImage& im, vips::VOption* options) {
    void* buf = nullptr;
    size_t len = 0;
    im.write_to_buffer(".png", &buf, &len, options->set("strip", true));
    std::unique_ptr<void, void (*)(void*)> owned(buf, g_free);
    return std::string(static_cast<const char*>(buf), len);
}

// Floyd–Steinberg error diffusion of 8-bit grey to black (0) and white (255): mid-tones of
// a logo come out as a fine pattern on a receipt printer instead of flat black or white.
// The library offers dithering only inside its palette quantiser, which picks the two
// colours itself and so cannot promise pure black and white.
std::vector<unsigned char> dither(const unsigned char* grey, int w, int h) {
    std::vector<unsigned char> out(static_cast<size_t>(w) * h);
    std::vector<float> cur(w + 2, 0.f), next(w + 2, 0.f);
    for (int y = 0; y < h; ++y) {
        std::fill(next.begin(), next.end(), 0.f);
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const float v = grey[i] + cur[x + 1];
            const float bw = v < 128.f ? 0.f : 255.f;
            out[i] = static_cast<unsigned char>(bw);
            const float err = v - bw;
            cur[x + 2] += err * 7.f / 16.f;
            next[x] += err * 3.f / 16.f;
            next[x + 1] += err * 5.f / 16.f;
            next[x + 2] += err * 1.f / 16.f;
        }
        std::swap(cur, next);
    }
    return out;
}

std::string print_png(std::string_view bytes, ImageSize upright) {
    constexpr int kPrintWidth = 576;
    int w = upright.width, h = upright.height;
    if (w > kPrintWidth) {
        h = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * kPrintWidth / w)));
        w = kPrintWidth;
    }
    VImage im =
        to_rgba(decode(bytes, w, h, true))
            .flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}))
            .colourspace(VIPS_INTERPRETATION_B_W)
            .cast(VIPS_FORMAT_UCHAR);
    if (im.bands() != 1) im = im.extract_band(0);
    size_t len = 0;
    void* mem = im.write_to_memory(&len);
    std::unique_ptr<void, void (*)(void*)> owned(mem, g_free);
    std::vector<unsigned char> bw =
        dither(static_cast<const unsigned char*>(mem), im.width(), im.height());
    VImage out = VImage::new_from_memory(bw.data(), bw.size(), im.width(), im.height(), 1,
                                         VIPS_FORMAT_UCHAR);
    return png_of(out, VImage::option()->set("bitdepth", 1));
}

}  // namespace

std::variant<ImageSize, ImageProblem> image_size(std::string_view bytes) {
    start_image_library();
    ThreadBuffers buffers;
    if (bytes.empty() || !accepted_format(bytes)) return ImageProblem::unreadable;
    try {
        const ImageSize size = upright_size(open_header(bytes));
        if (size.width <= 0 || size.height <= 0) return ImageProblem::unreadable;
        if (static_cast<int64_t>(size.width) * size.height > kMaxImagePixels)
            return ImageProblem::too_large;
        return size;
    } catch (const VError&) {
        vips_error_clear();
        return ImageProblem::unreadable;
    }
}

std::variant<LogoForms, ImageProblem> logo_forms(std::string_view bytes) {
    const auto size = image_size(bytes);
    if (const auto* problem = std::get_if<ImageProblem>(&size)) return *problem;
    const ImageSize upright = std::get<ImageSize>(size);
    ThreadBuffers buffers;
    try {
        LogoForms out;
        constexpr int kScreenBox = 512;
        out.screen_png =
            png_of(to_rgba(decode(bytes, kScreenBox, kScreenBox, false)), VImage::option());
        out.print_png = print_png(bytes, upright);
        return out;
    } catch (const VError&) {
        vips_error_clear();
        return ImageProblem::unreadable;
    }
}

}  // namespace qm::util
