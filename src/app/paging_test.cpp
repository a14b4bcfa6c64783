// The shared paging piece: what any page parameter resolves to, and the pager's links.
#include "app/paging.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qm::app {
namespace {

// With repeated names only the first value is kept, which is what the page=2&page=3 case relies
// on.
http::Form query(std::string_view text) {
    return http::parse_urlencoded(text, http::Form::Repeats::first_value);
}

TEST(Paging, AnyParameterResolvesToAPageThatExists) {
    // 120 rows: 3 pages of 50, 5 of 25.
    struct Case {
        // The 23-digit page does not fit an integer but is all digits, so page_request makes it
        // INT64_MAX and the clamp serves page 3. "2.5" and "1e3" hold other characters and stay at
        // page 1.
        const char* query;
        int64_t page, per_page;
    } cases[] = {
        {"", 1, 50},
        {"page=2", 2, 50},
        {"page=3", 3, 50},
        {"page=4", 3, 50},  // past the end: the last page
        {"page=99999999999999999999999", 3, 50},
        {"page=9223372036854775807", 3, 50},
        {"page=0", 1, 50},
        {"page=-3", 1, 50},
        {"page=abc", 1, 50},
        {"page=2.5", 1, 50},
        {"page=1e3", 1, 50},
        {"page=%20", 1, 50},
        {"page=%3Cb%3E", 1, 50},
        {"page=+2", 2, 50},
        {"page=2&page=3", 2, 50},  // the first value counts
        {"per=25&page=5", 5, 25},
        {"per=25&page=6", 5, 25},
        {"per=200", 1, 200},
        {"per=7", 1, 50},  // not an offered size
        {"per=0", 1, 50},
        {"per=-50", 1, 50},
        {"per=1000000", 1, 50},
        {"per=x&page=x", 1, 50},
    };
    for (const auto& k : cases) {
        const Page p = resolve_page(page_request(query(k.query)), 120);
        EXPECT_EQ(p.page, k.page) << k.query;
        EXPECT_EQ(p.per_page, k.per_page) << k.query;
        // The offset comes from the clamped page: page=4 gives 100, the start of page 3, not 150.
        EXPECT_EQ(p.offset(), (k.page - 1) * k.per_page) << k.query;
    }
    // An empty list still has its one (empty) page.
    const Page empty = resolve_page(page_request(query("page=7")), 0);
    // With no rows (0 + 49) / 50 is 0, raised to 1 page, so page 7 is clamped to 1 and the offset
    // cannot go negative.
    EXPECT_EQ(empty.page, 1);
    EXPECT_EQ(empty.pages, 1);
    EXPECT_EQ(empty.offset(), 0);
}

TEST(Paging, LinksKeepTheFiltersAndShowPagesAroundTheCurrentOne) {
    // Of these, junk is not in the keep list and blank holds only a space, so both must vanish
    // from the links; per stays because 25 is not the default 50.
    const auto q = query("q=tea%20%26%20cake&sort=code&junk=1&blank=%20&per=25&page=6");
    const Page p = resolve_page(page_request(q), 1000);  // 40 pages of 25
    const auto d = pager_data(p, "/items", q, {"q", "sort", "blank"});
    EXPECT_EQ(d["page"], 6);
    EXPECT_EQ(d["pages"], 40);
    // The offset is (6 - 1) * 25 = 125, so the page shows rows 126 to 150.
    EXPECT_EQ(d["from"], 126);
    EXPECT_EQ(d["to"], 150);
    EXPECT_EQ(d["prev_url"], "/items?q=tea%20%26%20cake&sort=code&per=25&page=5");
    EXPECT_EQ(d["next_url"], "/items?q=tea%20%26%20cake&sort=code&per=25&page=7");
    std::string shown;
    for (const auto& l : d["links"])
        shown += l["gap"].get<bool>() ? std::string("… ")
                                      : l["n"].dump() + (l["current"].get<bool>() ? "* " : " ");
    // The run spans 6 - 2 to 6 + 2. Page 1 and page 40 are added outside it, each with a gap
    // because pages between are skipped.
    EXPECT_EQ(shown, "1 … 4 5 6* 7 8 … 40 ");
    // Page 1 is linked without a page parameter, so the first page has one address.
    EXPECT_EQ(d["links"][0]["url"], "/items?q=tea%20%26%20cake&sort=code&per=25");

    // The first page has no previous link, the last no next; one page shows no links.
    const auto first = pager_data(resolve_page({}, 120), "/x", query(""), {});
    EXPECT_FALSE(first["has_prev"].get<bool>());
    // With nothing kept and the default size, page is the first parameter and takes the question
    // mark.
    EXPECT_EQ(first["next_url"], "/x?page=2");
    // Page 99 becomes 3, which starts at offset 100; its end is cut from 150 to the 120 rows there
    // are.
    const auto last = pager_data(resolve_page({99, 50}, 120), "/x", query(""), {});
    EXPECT_FALSE(last["has_next"].get<bool>());
    EXPECT_EQ(last["from"], 101);
    EXPECT_EQ(last["to"], 120);
    const auto one = pager_data(resolve_page({}, 3), "/x", query(""), {});
    EXPECT_FALSE(one["show_links"].get<bool>());
    EXPECT_EQ(pager_data(resolve_page({}, 0), "/x", query(""), {})["from"], 0);
}

TEST(Paging, ABoundedCountStopsAFewPagesAheadAndStillFindsTheLastPage) {
    // 10,000 rows in pages of 50; how far each request let the count go.
    int64_t asked = 0;
    // The fetch returns its own limit and offset in place of rows, so the window that was asked
    // for can be compared directly.
    const auto read = [&](PageRequest want) {
        return read_page_bounded(
            want,
            [](int64_t limit, int64_t offset) {
                return std::pair{limit, offset};
            },
            [&](int64_t at_most) {
                asked = at_most;
                return std::min<int64_t>(10000, at_most);
            });
    };
    // The cap is (page + 3) * 50 + 1. Page 7 asks for 501 and gets them all, so 500 rows and 10
    // pages are reported with more set; page 198 asks for 10051, gets 10000, and the count is
    // exact. For INT64_MAX the product would overflow, so the cap is INT64_MAX itself.
    struct Case {
        int64_t page;
        bool more;
        int64_t served, pages, asked;
        const char* links;
    } cases[] = {
        {1, true, 1, 4, 201, "1* 2 3 … "},
        {7, true, 7, 10, 501, "1 … 5 6 7* 8 9 … "},
        {198, false, 198, 200, 10051, "1 … 196 197 198* 199 200 "},
        {200, false, 200, 200, 10151, "1 … 198 199 200* "},
        {INT64_MAX, false, 200, 200, INT64_MAX, "1 … 198 199 200* "},  // past the end: the last
    };
    for (const auto& k : cases) {
        const auto [p, window] = read({k.page, 50});
        EXPECT_EQ(p.more, k.more) << k.page;
        EXPECT_EQ(p.page, k.served) << k.page;
        EXPECT_EQ(p.pages, k.pages) << k.page;
        EXPECT_EQ(asked, k.asked) << k.page;
        EXPECT_EQ(window, std::pair(int64_t{50}, (k.served - 1) * 50)) << k.page;
        const auto d = pager_data(p, "/x", query(""), {});
        std::string shown;
        for (const auto& l : d["links"])
            shown += l["gap"].get<bool>() ? std::string("… ")
                                          : l["n"].dump() + (l["current"].get<bool>() ? "* " : " ");
        // For page 7 the run ends at 9 and page 10 is only the edge of the count, so a gap stands
        // there instead of a last link.
        EXPECT_EQ(shown, k.links) << k.page;
        EXPECT_EQ(d["more"].get<bool>(), k.more) << k.page;
        EXPECT_EQ(d["has_next"].get<bool>(), k.served < 200) << k.page;
    }
    // A short list is counted whole.
    const auto [small, rows] = read_page_bounded(
        PageRequest{}, [](int64_t, int64_t) { return 0; },
        [](int64_t at_most) { return std::min<int64_t>(120, at_most); });
    // Page 1 allows a count of 201; 120 stays below it, so the total is exact.
    EXPECT_FALSE(small.more);
    EXPECT_EQ(small.total, 120);
    EXPECT_EQ(small.pages, 3);
}

TEST(Paging, PickKeepsOnlyAnOfferedKey) {
    EXPECT_EQ(pick("code", {"name", "code"}), "code");
    EXPECT_EQ(pick(" code ", {"name", "code"}), "code");
    // The whole trimmed text must equal an offered key, so one that merely begins with "name"
    // falls back to the first key.
    EXPECT_EQ(pick("name; DROP TABLE item", {"name", "code"}), "name");
    EXPECT_EQ(pick("", {"name", "code"}), "name");
}

}  // namespace
}  // namespace qm::app
