/*
 * Turns text into a QR symbol with qrcodegen and writes it as one SVG string. The drawing is
 * measured in modules through the viewBox; only the width and height attributes are in pixels.
 */
#include "util/qr.h"

#include <qrcodegen.hpp>
#include <stdexcept>

namespace qm::util {

std::string qr_svg(std::string_view text, int module_px, int border) {
    using qrcodegen::QrCode;
    std::string owned(text);
    QrCode code = [&] {
        try {
            return QrCode::encodeText(owned.c_str(), QrCode::Ecc::MEDIUM);
        } catch (const qrcodegen::data_too_long& e) {
            // Callers need to know only the standard type, not the QR library's.
            throw std::length_error(e.what());
        }
    }();
    const int n = code.getSize();
    // A 21-module symbol with border 4 gives side 29, and 348 pixels at 12 a module.
    const int side = n + 2 * border;
    const std::string px = std::to_string(side * module_px);
    std::string path;
    path.reserve(static_cast<size_t>(n) * n * 6);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code.getModule(x, y)) {
                // One closed unit square per dark module, starting at its top left corner.
                path += 'M';
                path += std::to_string(x + border);
                path += ',';
                path += std::to_string(y + border);
                path += "h1v1h-1z";
            }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 " +
           std::to_string(side) + " " + std::to_string(side) + "\" width=\"" + px + "\" height=\"" +
           px +
           "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
           "fill=\"#ffffff\"/><path d=\"" +
           path + "\" fill=\"#000000\"/></svg>\n";
}

}  // namespace qm::util
