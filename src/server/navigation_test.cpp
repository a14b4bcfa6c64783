// Every staff page of the whole application is reached by links: from the dashboard, or
// from a page the dashboard links. A page added without a link fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "site.h"

namespace qm {
namespace {

struct Navigation : test::SiteTest {};

// The pages a person opens without a link from inside: the start, sign-in, set-up and the
// API's own pages.
const std::set<std::string> kEntryPages = {"/",     "/login", "/setup",  "/start",
                                           "/docs", "/redoc", "/welcome"};

// The site's own addresses a page links, without their query.
std::set<std::string> links_of(const std::string& body) {
    std::set<std::string> out;
    const std::string mark = "href=\"/";
    for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + 1)) {
        const size_t start = at + mark.size() - 1;
        const size_t end = body.find_first_of("\"?#", start);
        if (end != std::string::npos) out.insert(body.substr(start, end - start));
    }
    return out;
}

TEST_F(Navigation, EveryPageIsLinkedFromTheDashboardOrAPageItLinks) {
    std::set<std::string> seen = {"/dashboard"}, level = {"/dashboard"};
    for (int depth = 0; depth < 2; ++depth) {
        std::set<std::string> next;
        for (const auto& path : level) {
            auto r = html("boss", path);
            ASSERT_TRUE(r) << path;
            for (const auto& link : links_of(r->body))
                if (seen.insert(link).second) next.insert(link);
        }
        level = next;
    }
    for (const auto& route : site->server().app().routes().routes()) {
        const auto& def = route.def;
        if (def.method != "GET" || !def.html || def.path.find('{') != std::string::npos ||
            kEntryPages.count(def.path))
            continue;
        EXPECT_TRUE(seen.count(def.path)) << def.path << " is linked from nowhere";
    }
}

}  // namespace
}  // namespace qm
