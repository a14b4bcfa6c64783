// QR codes drawn as SVG: the printed table cards and the storefront's code.
#pragma once

#include <string>
#include <string_view>

namespace qm::util {

// `text` encoded with error correction M at the smallest version that holds it, drawn as
// one SVG path of dark modules on a white square, `module_px` pixels a module with a quiet
// zone of `border` modules. Throws std::length_error when the text does not fit a QR code.
std::string qr_svg(std::string_view text, int module_px = 12, int border = 4);

}  // namespace qm::util
