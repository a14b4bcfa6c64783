/*
 * Each test that fails returns the fallback at once; a candidate that passes is rebuilt from its
 * path and query.
 */
#include "app/return_path.h"

#include "util/text.h"

namespace qm::app {

std::string safe_return_path(std::string_view candidate, std::string_view root,
                             std::string_view fallback_text) {
    const std::string fallback(fallback_text.empty() ? root : fallback_text);
    const std::string s = util::trim(candidate);
    if (s.empty()) return fallback;
    for (unsigned char ch : s)
        if (ch < 32 || ch == 127 || ch == '\\') return fallback;
    // Only a path of this origin: no scheme, no host ("//host" included).
    if (s[0] != '/' || (s.size() > 1 && s[1] == '/')) return fallback;
    // The fragment goes before the query is looked for, so "/a#x?y" becomes "/a" with no query.
    std::string rest = s.substr(0, s.find('#'));
    const size_t q = rest.find('?');
    const std::string path = rest.substr(0, q);
    const std::string query = q == std::string::npos ? "" : rest.substr(q + 1);
    if (path.find('%') != std::string::npos || path.find("//") != std::string::npos)
        return fallback;
    // "." and ".." segments: a browser resolves "/g/shop/../other" to another store.
    for (const auto& seg : util::split(path, '/'))
        if (seg == "." || seg == "..") return fallback;
    // A bare prefix match is not enough: under root "/g/shop", "/g/shop/cart" passes but
    // "/g/shopping" does not, as its next character is no slash.
    const bool inside = root == "/" || path == root ||
                        (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                         path[root.size()] == '/');
    if (!inside) return fallback;
    return query.empty() ? path : path + "?" + query;
}

}  // namespace qm::app
