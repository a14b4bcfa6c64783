// Paging of the long lists (items, parties, purchases, payments, the activity log): the
// page a request asks for, the window of rows it resolves to once the number of matching
// rows is known, and the data of the one pager partial (templates/partials/pager.html).
//
// A list pages on the server with LIMIT/OFFSET over an ordered index, so a page costs about
// the same at 500 rows as at 50,000. Its filters, search and sort travel in the pager's
// links, so moving to another page keeps them.
//
// Paging parameters never refuse: a page that is not a whole number, or is below 1, is the
// first page; a page past the end is the last one; a page size outside the offered sizes is
// the list's default.
//
// Thread-safety: plain functions over values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/form.h"
#include "http/route_table.h"

namespace qm::app {

// The page sizes a person can choose; any other size is the list's default.
inline constexpr int64_t kPageSizes[] = {25, 50, 100, 200};
inline constexpr int64_t kDefaultPageSize = 50;
// Pages past the one asked for that a bounded count looks ahead (read_page_bounded).
inline constexpr int64_t kBoundedLookahead = 3;

// What the query string asks for: `page` (from 1) and `per` (rows a page).
struct PageRequest {
    int64_t page = 1;
    int64_t per_page = kDefaultPageSize;
};
PageRequest page_request(const http::Form& query, int64_t default_per = kDefaultPageSize);

// The page served, once the number of matching rows is known.
struct Page {
    int64_t page = 1;  // 1 ..= pages
    int64_t per_page = kDefaultPageSize;
    int64_t total = 0;  // matching rows
    int64_t pages = 1;  // at least 1, also for an empty list
    bool more = false;  // `total` was counted only this far: the list holds more rows
    int64_t offset() const { return (page - 1) * per_page; }
    int64_t limit() const { return per_page; }
};
Page resolve_page(const PageRequest& r, int64_t total);

// Reads the page `want` asks for: `fetch(limit, offset)` returns its rows (anything with a
// size()), `count()` the number of all matching rows. A first page that is not full is the
// whole list, so it needs no count; a page past the end is read again as the last page.
template <class Fetch, class Count>
auto read_page(const PageRequest& want, Fetch&& fetch, Count&& count) {
    const int64_t per = want.per_page > 0 ? want.per_page : kDefaultPageSize;
    if (want.page <= 1) {
        auto rows = fetch(per, 0);
        const auto n = static_cast<int64_t>(rows.size());
        return std::pair{resolve_page(want, n < per ? n : count()), std::move(rows)};
    }
    const Page p = resolve_page(want, count());
    return std::pair{p, fetch(p.limit(), p.offset())};
}

// As read_page, for a list whose count would walk every matching row (a history that only
// grows): `count_upto(n)` counts at most n rows, and the count stops a few pages past the
// page asked for. When it stops early the page's `more` is set and the pager offers the next
// pages without a last one.
template <class Fetch, class CountUpto>
auto read_page_bounded(const PageRequest& want, Fetch&& fetch, CountUpto&& count_upto) {
    const int64_t per = want.per_page > 0 ? want.per_page : kDefaultPageSize;
    const int64_t page = std::max<int64_t>(want.page, 1);
    // Enough to know the pages the pager links around this one; far past the end it is
    // more than the list holds, so the count is exact and the last page is served.
    const int64_t cap = page > (INT64_MAX / per) - kBoundedLookahead
                            ? INT64_MAX
                            : (page + kBoundedLookahead) * per + 1;
    const int64_t counted = count_upto(cap);
    Page p = resolve_page(want, counted >= cap ? cap - 1 : counted);
    p.more = counted >= cap;
    return std::pair{p, fetch(p.limit(), p.offset())};
}

// The pager partial's data: counts, first/previous/next/last links and a short run of
// page numbers around the current one. Links point at `path` with the parameters named in
// `keep` copied from `query` (blank ones left out) and the page and its size.
nlohmann::json pager_data(const Page& p, std::string_view path, const http::Form& query,
                          std::initializer_list<std::string_view> keep);

// A paged list's query parameters for the API description: `fields` and the two of paging.
std::vector<http::FieldSpec> list_query(std::vector<http::FieldSpec> fields);

// One of `allowed` (the first when `raw` is none of them): a sort or filter key that
// chooses among fixed SQL texts, so no text from a request reaches the SQL.
std::string pick(std::string_view raw, std::initializer_list<std::string_view> allowed);

}  // namespace qm::app
