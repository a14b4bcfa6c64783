#include "util/images.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <vector>
#include <vips/vips8>

#include "util/crypto.h"

namespace qm::util {

void start_image_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmar") != 0)
            throw std::runtime_error("the image library could not start");
        // One upload's decoded pixels are never needed again: caching them (or the
        // operations that made them) only holds memory.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // One thread per image: the server's requests are the parallelism; an image that
        // takes every core (and every core's buffers) starves the till.
        vips_concurrency_set(1);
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

// A turn at image work: at most kImageJobs at once in the process, so a burst of uploads
// queues instead of multiplying memory and cores. On leaving, the memory the image took is
// handed back to the system: freed blocks of a large decode otherwise stay with the process.
class ImageJob {
  public:
    ImageJob() { slots().acquire(); }
    ~ImageJob() {
        vips_thread_shutdown();
        malloc_trim(0);
        slots().release();
    }
    ImageJob(const ImageJob&) = delete;
    ImageJob& operator=(const ImageJob&) = delete;

  private:
    static std::counting_semaphore<kImageJobs>& slots() {
        static std::counting_semaphore<kImageJobs> s(kImageJobs);
        return s;
    }
};

// What the header says, before any pixel is decoded.
struct Header {
    ImageSize upright;
    bool jpeg = false;
    bool png = false;
};

bool is_jpeg(std::string_view bytes) {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    return loader && std::string_view(loader).starts_with("VipsForeignLoadJpeg");
}

// libjpeg reports missing or corrupt data as warnings (and paints the rest grey), so a JPEG
// is refused on a warning; the other loaders report such damage as errors.
const char* fail_on(bool jpeg) {
    return jpeg ? "fail_on=warning" : "fail_on=error";
}

ImageSize upright_size(const VImage& head) {
    int orientation = 1;
    if (head.get_typeof(VIPS_META_ORIENTATION) != 0)
        orientation = head.get_int(VIPS_META_ORIENTATION);
    // Orientations 5 to 8 turn the picture a quarter: width and height trade places.
    if (orientation >= 5 && orientation <= 8) return {head.height(), head.width()};
    return {head.width(), head.height()};
}

// The bytes a decoder of this image holds at once when it cannot work in sequence.
int64_t whole_frame_bytes(const VImage& head) {
    const int64_t sample = std::max<int64_t>(1, vips_format_sizeof(head.format()));
    return static_cast<int64_t>(head.width()) * head.height() * head.bands() *
           // A progressive JPEG keeps every coefficient (two bytes) until its last scan.
           (head.get_typeof("jpeg-multiscan") != 0 ? 2 : sample);
}

std::variant<Header, ImageProblem> inspect(std::string_view bytes) {
    if (bytes.empty() || !accepted_format(bytes)) return ImageProblem::unreadable;
    try {
        const bool jpeg = is_jpeg(bytes);
        const VImage head = VImage::new_from_buffer(
            bytes.data(), bytes.size(), "",
            VImage::option()
                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                ->set("fail_on", jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR));
        const ImageSize size = upright_size(head);
        if (size.width <= 0 || size.height <= 0) return ImageProblem::unreadable;
        if (size.width > kMaxImageSide || size.height > kMaxImageSide ||
            static_cast<int64_t>(size.width) * size.height > kMaxImagePixels)
            return ImageProblem::too_large;
        const bool interlaced = head.get_typeof("interlaced") != 0 && head.get_int("interlaced");
        if (interlaced && whole_frame_bytes(head) > kMaxWholeFrameBytes)
            return ImageProblem::too_large;
        const std::string_view loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
        return Header{size, jpeg, loader.starts_with("VipsForeignLoadPng")};
    } catch (const VError&) {
        vips_error_clear();
        return ImageProblem::unreadable;
    }
}

// The one decoder of every upload: turned upright and resampled to `width` × `height` (or
// shrunk, never enlarged, to fit that box when `exact` is false), decoding only what the
// result needs: in sequence, shrunk while loading where the format allows (JPEG, WebP).
// With `on_white`, transparency is laid on white (and the result is 8-bit sRGB): a PNG,
// which cannot shrink while loading, is then flattened before it is resampled, so the
// resampler works on three bands of bytes instead of four of premultiplied floats (a
// 6000-pixel-wide picture: 40 MB instead of 100). Nothing is decoded until the result's
// pixels are asked for; a damaged file fails then.
VImage decode(std::string_view bytes, const Header& head, int width, int height, bool exact,
              bool on_white, bool crop = false) {
    // A crop fills the box (enlarging a small picture) and cuts what hangs over, centred.
    const auto size = crop ? VIPS_SIZE_BOTH : exact ? VIPS_SIZE_FORCE : VIPS_SIZE_DOWN;
    const auto crop_mode = crop ? VIPS_INTERESTING_CENTRE : VIPS_INTERESTING_NONE;
    const auto white = [](VImage im) {
        if (im.interpretation() != VIPS_INTERPRETATION_sRGB)
            im = im.colourspace(VIPS_INTERPRETATION_sRGB);
        if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
        if (im.has_alpha())
            im =
                im.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        return im;
    };
    if (head.png && on_white) {
        const VImage loaded = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                      VImage::option()
                                                          ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                          ->set("fail_on", VIPS_FAIL_ON_ERROR));
        return white(loaded).thumbnail_image(
            width,
            VImage::option()->set("height", height)->set("size", size)->set("crop", crop_mode));
    }
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> owned(
        blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    VImage im = VImage::thumbnail_buffer(
        blob, width,
        VImage::option()
            ->set("height", height)
            ->set("size", size)
            ->set("crop", crop_mode)
            // The loader's own option: the thumbnail's "fail_on" does not reach a buffer's
            // loader in this version, and a cut file would decode as grey.
            ->set("option_string", fail_on(head.jpeg)));
    return on_white ? white(im) : im;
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

std::string print_png(std::string_view bytes, const Header& head) {
    constexpr int kPrintWidth = 576;
    int w = head.upright.width, h = head.upright.height;
    if (w > kPrintWidth) {
        h = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * kPrintWidth / w)));
        w = kPrintWidth;
    }
    VImage im =
        to_rgba(decode(bytes, head, w, h, true, true))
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
    const auto head = inspect(bytes);
    if (const auto* problem = std::get_if<ImageProblem>(&head)) return *problem;
    return std::get<Header>(head).upright;
}

std::variant<LogoForms, ImageProblem> logo_forms(std::string_view bytes) {
    start_image_library();
    ImageJob job;
    const auto inspected = inspect(bytes);
    if (const auto* problem = std::get_if<ImageProblem>(&inspected)) return *problem;
    const Header& head = std::get<Header>(inspected);
    try {
        LogoForms out;
        constexpr int kScreenBox = 512;
        out.screen_png = png_of(to_rgba(decode(bytes, head, kScreenBox, kScreenBox, false, false)),
                                VImage::option());
        out.print_png = print_png(bytes, head);
        return out;
    } catch (const VError&) {
        vips_error_clear();
        return ImageProblem::unreadable;
    }
}

std::variant<MenuPhoto, ImageProblem> menu_photo(std::string_view bytes) {
    constexpr int kPhotoBox = 1600;
    if (bytes.empty() || bytes.size() > kMaxPhotoBytes) return ImageProblem::unreadable;
    start_image_library();
    ImageJob job;
    const auto inspected = inspect(bytes);
    if (const auto* problem = std::get_if<ImageProblem>(&inspected)) return *problem;
    try {
        // Upright by its EXIF orientation, the first frame only, shrunk with a Lanczos
        // kernel, transparency on white: 8-bit sRGB.
        const VImage im =
            decode(bytes, std::get<Header>(inspected), kPhotoBox, kPhotoBox, false, true);
        if (im.width() <= 0 || im.height() <= 0) return ImageProblem::unreadable;
        void* buf = nullptr;
        size_t len = 0;
        im.write_to_buffer(".webp", &buf, &len,
                           VImage::option()->set("Q", 82)->set("effort", 6)->set("strip", true));
        std::unique_ptr<void, void (*)(void*)> out(buf, g_free);
        MenuPhoto photo;
        photo.webp.assign(static_cast<const char*>(buf), len);
        photo.width = im.width();
        photo.height = im.height();
        photo.etag = to_hex(sha256(photo.webp)).substr(0, 16);
        return photo;
    } catch (const VError&) {
        vips_error_clear();
        return ImageProblem::unreadable;
    }
}

std::variant<Avatar, ImageProblem> guest_avatar(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxPhotoBytes) return ImageProblem::unreadable;
    start_image_library();
    ImageJob job;
    const auto inspected = inspect(bytes);
    if (const auto* problem = std::get_if<ImageProblem>(&inspected)) return *problem;
    try {
        const VImage im =
            decode(bytes, std::get<Header>(inspected), kAvatarSide, kAvatarSide, true, true, true);
        if (im.width() != kAvatarSide || im.height() != kAvatarSide)
            return ImageProblem::unreadable;
        void* buf = nullptr;
        size_t len = 0;
        im.write_to_buffer(".webp", &buf, &len,
                           VImage::option()->set("Q", 84)->set("effort", 6)->set("strip", true));
        std::unique_ptr<void, void (*)(void*)> out(buf, g_free);
        Avatar a;
        a.webp.assign(static_cast<const char*>(buf), len);
        a.etag = to_hex(sha256(a.webp)).substr(0, 16);
        return a;
    } catch (const VError&) {
        vips_error_clear();
        return ImageProblem::unreadable;
    }
}

}  // namespace qm::util
