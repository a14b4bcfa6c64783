// Pictures made to hurt an image decoder, built in the test (none is shipped): headers that
// declare more than they hold, strips of absurd proportions, cut files, frames that must be
// held whole. Every upload path must refuse each of them with nothing stored; and the largest
// picture an upload may legitimately ask for, to measure what one upload costs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/images.h"

namespace qm::test {

struct CraftedImage {
    std::string what;
    std::string bytes;
    util::ImageProblem problem;  // what the decoder must say of it
};
const std::vector<CraftedImage>& crafted_images();

// `png` (a real PNG) with a header that claims `w` × `h`, its checksum made right so that
// only the size is wrong: decoding it would allocate for the claim.
std::string png_claiming(std::string png, uint32_t w, uint32_t h);

// An ordinary w × h PNG of flat colour (3 bands, or 4 with transparency).
std::string flat_png(int w, int h, int bands = 3);

// A valid 6000 × 6000 RGBA PNG of about 140 KB: within every limit, and as much work as
// one upload may ask for (36 megapixels with transparency, no shrink while loading).
std::string large_transparent_png();

}  // namespace qm::test
