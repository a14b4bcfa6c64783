// The menu photograph normaliser, beside the logo's forms in images.cpp: the same start-up,
// the same refusals before any pixel is decoded.
#include <memory>
#include <vips/vips8>

#include "util/crypto.h"
#include "util/images.h"

namespace qm::util {

namespace {

constexpr int kPhotoBox = 1600;

struct ThreadBuffers {
    ~ThreadBuffers() { vips_thread_shutdown(); }
};

}  // namespace

std::variant<MenuPhoto, ImageProblem> menu_photo(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxPhotoBytes) return ImageProblem::unreadable;
    // The header's declared size first: a small file may declare an enormous picture.
    const auto size = image_size(bytes);
    if (const auto* problem = std::get_if<ImageProblem>(&size)) return *problem;
    ThreadBuffers buffers;
    try {
        VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
        std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> owned(
            blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
        // The thumbnail turns the picture upright by its EXIF orientation, decodes only the
        // first frame and shrinks with a Lanczos kernel; it never enlarges with SIZE_DOWN.
        vips::VImage im =
            vips::VImage::thumbnail_buffer(blob, kPhotoBox,
                                           vips::VImage::option()
                                               ->set("height", kPhotoBox)
                                               ->set("size", VIPS_SIZE_DOWN)
                                               ->set("option_string", "fail_on=error"));
        if (im.interpretation() != VIPS_INTERPRETATION_sRGB &&
            im.interpretation() != VIPS_INTERPRETATION_B_W)
            im = im.colourspace(VIPS_INTERPRETATION_sRGB);
        if (im.has_alpha())
            im = im.flatten(
                vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
        if (im.bands() == 1) im = im.bandjoin({im, im});
        if (im.width() <= 0 || im.height() <= 0) return ImageProblem::unreadable;
        void* buf = nullptr;
        size_t len = 0;
        im.write_to_buffer(
            ".webp", &buf, &len,
            vips::VImage::option()->set("Q", 82)->set("effort", 6)->set("strip", true));
        std::unique_ptr<void, void (*)(void*)> out(buf, g_free);
        MenuPhoto photo;
        photo.webp.assign(static_cast<const char*>(buf), len);
        photo.width = im.width();
        photo.height = im.height();
        photo.etag = to_hex(sha256(photo.webp)).substr(0, 16);
        return photo;
    } catch (const vips::VError&) {
        vips_error_clear();
        return ImageProblem::unreadable;
    }
}

}  // namespace qm::util
