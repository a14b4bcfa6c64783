// The till page over the real server: who may open it, and the data its script reads from
// the page (money accounts with balances, the day, the messages), escaped as attribute text.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "money/accounts.h"
#include "site.h"
#include "storage/db.h"

namespace qm::fnb {
namespace {

using nlohmann::json;

// The value of a data attribute of the page, unescaped as a browser reads it.
std::string attribute(const std::string& html, const std::string& name) {
    const std::string open = name + "=\"";
    const auto at = html.find(open);
    // An absent attribute gives an empty string, which json::parse rejects, so a test that expects
    // JSON still fails.
    if (at == std::string::npos) return "";
    const auto from = at + open.size();
    // The next double quote ends the value, because a quote inside the value is written as an
    // entity.
    std::string raw = html.substr(from, html.find('"', from) - from), out;
    // One pass from left to right, so decoded text is not decoded again: in "&amp;lt;" the first
    // five characters give an ampersand, i moves from 0 to 4, the loop steps to 5, and "lt;" is
    // copied as it stands.
    for (size_t i = 0; i < raw.size(); ++i) {
        bool matched = false;
        for (auto [entity, ch] :
             {std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''}, std::pair{"&lt;", '<'},
              std::pair{"&gt;", '>'}, std::pair{"&amp;", '&'}}) {
            if (raw.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                out += ch;
                i += std::char_traits<char>::length(entity) - 1;
                matched = true;
                break;
            }
        }
        // An entity outside the table, a numeric one for example, stays as written and would break
        // the comparison of the drawer's name.
        if (!matched) out += raw[i];
    }
    return out;
}

// Adds two users who must be refused to the default ones: vera fails by her role, while stock is a
// cashier and shows that this role alone does not open the page.
struct TillPage : test::SiteTest {
    std::vector<test::SiteUser> users() const override {
        auto u = test::SignedInSite::default_users();
        u.push_back({"vera", "viewer", ""});
        u.push_back({"stock", "cashier", "warehouse"});
        return u;
    }
};

TEST_F(TillPage, OpensForTheSellingRolesWithTheSalesSection) {
    const std::pair<const char*, int> cases[] = {
        {"boss", 200}, {"mara", 200}, {"till", 200}, {"vera", 403}, {"stock", 403}};
    for (auto [who, status] : cases)
        EXPECT_EQ(html(who, "/fnb/till")->status, status) << who;
}

TEST_F(TillPage, CarriesTheAccountsTheDayAndTheMessagesForItsScript) {
    {
        auto c = shop();
        storage::WriteTx tx(c);
        money::AccountInput drawer;
        drawer.code = "CASH-2";
        // The name holds all five characters that attribute() decodes, so a single comparison
        // covers each of them.
        drawer.name = R"(Drawer "B" <front> & 'side')";
        const int64_t id = money::save_account_in_tx(c, 1, drawer);
        // 40 in and 15.5 out leave the 24.5 expected below.
        money::cash_move_in_tx(c, id, "in", 40, "payment", 1, "2024-01-02", "");
        money::cash_move_in_tx(c, id, "out", 15.5, "payment", 2, "2024-01-03", "");
        money::AccountInput old;
        old.code = "OLD";
        old.name = "Closed drawer";
        old.active = false;
        money::save_account_in_tx(c, 1, old);
        tx.commit();
    }
    auto page = html("till", "/fnb/till");
    ASSERT_EQ(page->status, 200);
    const json accounts = json::parse(attribute(page->body, "data-accounts"));
    std::vector<std::string> order;
    for (const auto& a : accounts)
        order.push_back(a["kind"].get<std::string>() + ":" + a["code"].get<std::string>());
    // is_sorted is true for an empty list, so the order check needs at least one account to mean
    // anything.
    ASSERT_FALSE(order.empty());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << json(order).dump();
    const json* drawer = nullptr;
    for (const auto& a : accounts) {
        EXPECT_NE(a["code"], "OLD");
        if (a["code"] == "CASH-2") drawer = &a;
    }
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ((*drawer)["name"], R"(Drawer "B" <front> & 'side')");
    EXPECT_DOUBLE_EQ((*drawer)["balance_tmt"].get<double>(), 24.5);
    // attribute() copies a raw angle bracket unchanged, so the name comparison alone would not
    // notice missing escaping; this search of the whole body does.
    EXPECT_EQ(page->body.find("<front>"), std::string::npos);

    const json texts = json::parse(attribute(page->body, "data-i18n"));
    EXPECT_EQ(texts["till.err.empty_check"], "Check has no items");
    // The placeholder must arrive unfilled, as the number is not known when the page is built.
    EXPECT_EQ(texts["till.n_left"], "{n} left");
    EXPECT_EQ(attribute(page->body, "data-day-open"), "0");
    EXPECT_EQ(attribute(page->body, "data-can-manage"), "0");

    // The day was closed on the first load; an open session row must turn the flag to 1 on the
    // next one.
    shop().run("INSERT INTO cash_session(cashier_id, opening_float_tmt) VALUES(?, 100)",
               user_id("till"));
    EXPECT_EQ(attribute(html("till", "/fnb/till")->body, "data-day-open"), "1");
    EXPECT_EQ(attribute(html("mara", "/fnb/till")->body, "data-can-manage"), "1");
}

}  // namespace
}  // namespace qm::fnb
