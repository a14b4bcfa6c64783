#include "app/paging.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/strict.h"
#include "util/text.h"

namespace qm::app {

using nlohmann::json;

namespace {

// Page numbers shown on each side of the current one; the first and last are always shown.
constexpr int64_t kAround = 2;

}  // namespace

PageRequest page_request(const http::Form& query, int64_t default_per) {
    PageRequest r;
    r.per_page = default_per;
    // A page number beyond any list (or one that does not parse) is no error: the first
    // page for nonsense, the last page once the count is known for a number too large.
    if (auto raw = query.get("page")) {
        if (auto n = util::parse_int(*raw))
            r.page = std::max<int64_t>(*n, 1);
        else if (!util::trim(*raw).empty() &&
                 util::trim(*raw).find_first_not_of("0123456789") == std::string::npos)
            r.page = INT64_MAX;  // all digits but too long for an integer: past the end
    }
    if (auto raw = query.get("per")) {
        if (auto n = util::parse_int(*raw))
            if (std::find(std::begin(kPageSizes), std::end(kPageSizes), *n) != std::end(kPageSizes))
                r.per_page = *n;
    }
    return r;
}

Page resolve_page(const PageRequest& r, int64_t total) {
    Page p;
    p.per_page = r.per_page > 0 ? r.per_page : kDefaultPageSize;
    p.total = std::max<int64_t>(total, 0);
    p.pages = std::max<int64_t>(1, (p.total + p.per_page - 1) / p.per_page);
    p.page = std::clamp<int64_t>(r.page, 1, p.pages);
    return p;
}

json pager_data(const Page& p, std::string_view path, const http::Form& query,
                std::initializer_list<std::string_view> keep) {
    std::string base(path);
    char sep = '?';
    for (auto name : keep) {
        const std::string v = query.get_or(name, "");
        if (util::trim(v).empty()) continue;
        base += sep;
        base += name;
        base += '=';
        base += util::url_encode(v);
        sep = '&';
    }
    if (p.per_page != kDefaultPageSize) {
        base += sep;
        base += "per=" + std::to_string(p.per_page);
        sep = '&';
    }
    auto url = [&](int64_t n) { return n == 1 ? base : base + sep + "page=" + std::to_string(n); };
    auto link = [&](int64_t n) {
        return json{{"n", n}, {"url", url(n)}, {"current", n == p.page}, {"gap", false}};
    };
    json links = json::array();
    const int64_t lo = std::max<int64_t>(1, p.page - kAround);
    const int64_t hi = std::min<int64_t>(p.pages, p.page + kAround);
    if (lo > 1) links.push_back(link(1));
    if (lo > 2) links.push_back({{"n", ""}, {"url", ""}, {"current", false}, {"gap", true}});
    for (int64_t n = lo; n <= hi; ++n)
        links.push_back(link(n));
    // When the count stopped early the last page is not known: the run ends in a gap.
    if (hi < p.pages - 1 || (p.more && hi == p.pages - 1))
        links.push_back({{"n", ""}, {"url", ""}, {"current", false}, {"gap", true}});
    if (hi < p.pages && !p.more) links.push_back(link(p.pages));
    const int64_t from = p.total == 0 ? 0 : p.offset() + 1;
    const int64_t to = std::min(p.total, p.offset() + p.per_page);
    return {{"page", p.page},
            {"pages", p.pages},
            {"total", p.total},
            {"from", from},
            {"to", to},
            {"per_page", p.per_page},
            {"more", p.more},
            {"show_links", p.pages > 1},
            {"has_prev", p.page > 1},
            {"has_next", p.page < p.pages},
            {"prev_url", p.page > 1 ? url(p.page - 1) : ""},
            {"next_url", p.page < p.pages ? url(p.page + 1) : ""},
            {"links", links}};
}

std::vector<http::FieldSpec> list_query(std::vector<http::FieldSpec> fields) {
    fields.push_back({"page", "integer", false, "1", "from 1; past the end: the last page"});
    fields.push_back({"per", "integer", false, std::to_string(kDefaultPageSize),
                      "rows a page: 25, 50, 100 or 200"});
    return fields;
}

std::string pick(std::string_view raw, std::initializer_list<std::string_view> allowed) {
    const std::string v = util::trim(raw);
    for (auto a : allowed)
        if (v == a) return std::string(a);
    return std::string(*allowed.begin());
}

}  // namespace qm::app
