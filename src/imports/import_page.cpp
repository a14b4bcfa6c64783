/*
 * Maps failure codes to translated texts, with a shared final text for the cases that break out of
 * the switch, and wraps the request's translation call as a function object for the domain code.
 */
#include "imports/import_page.h"

namespace qm::imports {

Tr translator(const app::Ctx& ctx) {
    // Captures `ctx` by reference, so the returned function must not outlive the request's
    // context.
    return [&ctx](const std::string& key, const std::map<std::string, std::string>& args) {
        return ctx.t(key, args);
    };
}

std::string read_error_text(const ReadError& e, const Tr& t) {
    switch (e.why) {
        case ReadFailure::too_large:
            return t("imp.too_large", {});
        case ReadFailure::hostile:
            return t("imp.hostile", {});
        case ReadFailure::not_workbook:
            break;
    }
    return t("imp.unreadable", {});
}

std::string token_fault_text(TokenFault f, const std::string& prefix, const Tr& t) {
    switch (f) {
        case TokenFault::missing:
            return t("imp.no_token", {});
        case TokenFault::edited:
            return t("imp.edited", {});
        // These three share the import's own text: prefix "cimp" looks up `cimp.e_token`.
        case TokenFault::unknown:
        case TokenFault::used:
        case TokenFault::expired:
            break;
    }
    return t(prefix + ".e_token", {});
}

}  // namespace qm::imports
