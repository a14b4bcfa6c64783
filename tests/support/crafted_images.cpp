/*
 * Builds broken and oversized PNG and JPEG files in memory with libvips and pairs each with the
 * problem that the decoder is expected to report. Real pictures are encoded first; some then get a
 * false size written into their header or lose their second half. The library must be started
 * before an image is made, which flat() and lying_jpeg() do themselves.
 */
#include "crafted_images.h"

#include <cstdint>
#include <vips/vips8>

namespace qm::test {

namespace {

using vips::VImage;

// The suffix picks the file format. vips allocates the buffer, so the bytes are copied out before
// g_free releases it.
std::string encode(const VImage& im, const char* suffix, vips::VOption* options = nullptr) {
    void* buf = nullptr;
    size_t len = 0;
    im.write_to_buffer(suffix, &buf, &len, options);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

VImage flat(int w, int h, int bands) {
    util::start_image_library();
    // Adding a constant turns the pixels into floats, hence the cast back to 8 bits. The 90 goes
    // into every band, so a fourth band makes the picture partly transparent.
    return (VImage::black(w, h, VImage::option()->set("bands", bands)) + 90)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

uint32_t crc32(const std::string& bytes) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Overwrites four bytes in place, highest first; the string must already reach at + 4. 20000 is
// 0x4E20 and becomes 00 00 4E 20.
void put_be32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

// A real 640 × 480 JPEG whose frame header says 6000 × 6000: the data ends long before the
// frame does.
std::string lying_jpeg() {
    util::start_image_library();
    VImage noise =
        VImage::gaussnoise(640, 480, VImage::option()->set("sigma", 40.0)).cast(VIPS_FORMAT_UCHAR);
    std::string j =
        encode(noise.bandjoin({noise, noise})
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
               ".jpg");
    // Starts after the two-byte start marker and looks for a baseline (C0) or progressive (C2)
    // frame header. The bound keeps the last byte written, i + 8, inside the string.
    for (size_t i = 2; i + 9 < j.size(); ++i) {
        const auto b = static_cast<unsigned char>(j[i + 1]);
        if (static_cast<unsigned char>(j[i]) != 0xFF || (b != 0xC0 && b != 0xC2)) continue;
        // Marker, length (2), precision (1), height (2), width (2).
        j[i + 5] = j[i + 7] = static_cast<char>(6000 >> 8);
        // 6000 is 0x1770, so height and width both become 17 70.
        j[i + 6] = j[i + 8] = static_cast<char>(6000 & 0xff);
        break;
    }
    return j;
}

}  // namespace

std::string png_claiming(std::string png, uint32_t w, uint32_t h) {
    // Signature (8), IHDR length (4), "IHDR" (4), width, height...; the CRC covers the type
    // and the 13 data bytes.
    put_be32(png, 16, w);
    put_be32(png, 20, h);
    // Must come after both sizes are written, since the checksum covers them. It runs over 17
    // bytes from offset 12 and is stored right behind them, at 12 + 17 = 29.
    put_be32(png, 29, crc32(png.substr(12, 17)));
    return png;
}

std::string flat_png(int w, int h, int bands) {
    return encode(flat(w, h, bands), ".png");
}

std::string large_transparent_png() {
    return encode(flat(6000, 6000, 4), ".png", VImage::option()->set("compression", 9));
}

const std::vector<CraftedImage>& crafted_images() {
    using P = util::ImageProblem;
    // Built on the first call and then kept, so the costly encodings run once per process.
    static const std::vector<CraftedImage> all = [] {
        const std::string small = flat_png(4, 4);
        // Interlaced, 16 bits a sample, four bands: it must be decoded whole before it can
        // be shrunk, 320 MB for the frame its header declares.
        const std::string deep =
            encode(flat(16, 16, 4)
                       .cast(VIPS_FORMAT_USHORT)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
                   ".png", VImage::option()->set("interlace", true));
        // For the interlaced entry, 8000 x 5000 pixels of 4 bands at 2 bytes make 320,000,000
        // bytes.
        return std::vector<CraftedImage>{
            {"20000 x 20000 declared by a 16 x 16 PNG",
             png_claiming(flat_png(16, 16), 20000, 20000), P::too_large},
            {"1 x 4,000,000 PNG",
             encode(flat(1, 4000000, 3), ".png", VImage::option()->set("compression", 9)),
             P::too_large},
            {"11000 x 100 PNG", flat_png(11000, 100), P::too_large},
            {"interlaced 16-bit RGBA PNG declaring 8000 x 5000", png_claiming(deep, 8000, 5000),
             P::too_large},
            {"truncated PNG", small.substr(0, small.size() / 2), P::unreadable},
            {"JPEG whose header says 6000 x 6000 over 640 x 480 data", lying_jpeg(), P::unreadable},
        };
    }();
    return all;
}

}  // namespace qm::test
