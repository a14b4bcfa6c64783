// The image header check every upload passes first: the declared size and format are read
// from the header (no pixel decoded) and an over-large or unreadable image refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "util/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto got =
        qm::util::image_size(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* s = std::get_if<qm::util::ImageSize>(&got)) {
        if (s->width <= 0 || s->height <= 0 || s->width > qm::util::kMaxImageSide ||
            s->height > qm::util::kMaxImageSide)
            std::abort();
    }
    return 0;
}
