// The till's recent sales over the real server: the open day's sales of the acting store,
// newest first, a page at a time, found by a part of their number, with their refunds and
// voids; nothing of a closed day, of another store or while no day is open.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "checks_fixture.h"

namespace qm::fnb {
namespace {

using nlohmann::json;
using test_support::Answer;

struct TillSales : test_support::TillSite {
    void SetUp() override {
        TillSite::SetUp();
        auto c = shop();
        storage::WriteTx tx(c);
        add_lot(c, tea, 20, 4);  // as many teas as the tests sell
        tx.commit();
    }
    // A check of one tea paid in cash; its sale id and number.
    std::pair<int64_t, std::string> sell() {
        const int64_t check = open_check();
        add_line(check, tea);
        const Answer a = close(check, cash_only(10));
        EXPECT_EQ(a.status, 200) << a.body.dump();
        return {a.body.value("sale_id", int64_t{0}), a.body.value("doc_no", "")};
    }
    void open_day() { ASSERT_EQ(call("till", "/fnb/day/open", json::object()).status, 200); }
    std::vector<int64_t> ids(const json& page) {
        std::vector<int64_t> out;
        for (const auto& s : page["sales"])
            out.push_back(s["id"].get<int64_t>());
        return out;
    }
};

TEST_F(TillSales, TheOpenDaysSalesNewestFirstAPageAtATime) {
    sell();  // no day open: this sale belongs to none
    Answer none = get("till", "/fnb/sales");
    ASSERT_EQ(none.status, 200) << none.body.dump();
    EXPECT_TRUE(none.body["session_id"].is_null());
    EXPECT_TRUE(none.body["sales"].empty());

    open_day();
    std::vector<int64_t> sold;
    for (int i = 0; i < 5; ++i)
        sold.insert(sold.begin(), sell().first);
    std::vector<int64_t> seen;
    std::string path = "/fnb/sales?limit=2";
    for (int page = 0; page < 3; ++page) {
        const Answer a = get("till", path);
        ASSERT_EQ(a.status, 200) << a.body.dump();
        for (int64_t id : ids(a.body))
            seen.push_back(id);
        EXPECT_EQ(a.body["sales"].size(), page < 2 ? 2u : 1u);
        if (page < 2) {
            ASSERT_TRUE(a.body["next_before"].is_number()) << a.body.dump();
            path =
                "/fnb/sales?limit=2&before=" + std::to_string(a.body["next_before"].get<int64_t>());
        } else {
            EXPECT_TRUE(a.body["next_before"].is_null());
        }
    }
    EXPECT_EQ(seen, sold);
    const json first = get("till", "/fnb/sales").body["sales"][0];
    EXPECT_EQ(first["total_tmt"], 10.0);
    EXPECT_EQ(first["status"], "posted");
    EXPECT_EQ(first["n_lines"], 1);
    EXPECT_EQ(first["refunded_lines"], 0);
    EXPECT_EQ(first["receipt_url"], "/receipt/" + std::to_string(sold[0]));
}

TEST_F(TillSales, FoundByNumberWithRefundsAndVoidsOfThisDayAndStoreOnly) {
    open_day();
    const auto [old_id, old_doc] = sell();
    ASSERT_EQ(call("mara", "/fnb/day/close", json{{"counted_cash", 10}}).status, 200);
    open_day();
    const auto [a_id, a_doc] = sell();
    const auto [b_id, b_doc] = sell();
    const auto [c_id, c_doc] = sell();
    const auto [d_id, d_doc] = sell();

    // One sale voided, one refunded (a refund first would keep the void away), one moved to
    // another store.
    const Answer voided =
        call("mara", "/fnb/sales/" + std::to_string(b_id) + "/void", json{{"reason", "x"}});
    ASSERT_EQ(voided.status, 200) << voided.body.dump();
    const int64_t line = *shop().scalar_i64("SELECT id FROM sale_line WHERE sale_id = ?", a_id);
    ASSERT_EQ(call("mara", "/fnb/sales/" + std::to_string(a_id) + "/refund",
                   json{{"reason", "cold"}, {"sale_line_ids", {line}}})
                  .status,
              200);
    {
        auto c = shop();
        c.run("INSERT INTO store(code, name) VALUES('BR2', 'Branch')");
        c.run("UPDATE sale SET store_id = ? WHERE id = ?", c.last_insert_id(), d_id);
    }

    const json all = get("till", "/fnb/sales").body;
    EXPECT_EQ(ids(all), (std::vector<int64_t>{c_id, b_id, a_id}));
    EXPECT_EQ(all["sales"][1]["status"], "reversed");
    EXPECT_EQ(all["sales"][2]["refunded_lines"], 1);

    // The number's last digits, or any part of it in any case.
    const std::string tail = b_doc.substr(b_doc.size() - 4);
    EXPECT_EQ(ids(get("till", "/fnb/sales?q=" + tail).body), (std::vector<int64_t>{b_id}));
    std::string lower = c_doc;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ids(get("till", "/fnb/sales?q=" + lower).body), (std::vector<int64_t>{c_id}));
    EXPECT_TRUE(get("till", "/fnb/sales?q=" + old_doc).body["sales"].empty());
    EXPECT_TRUE(get("till", "/fnb/sales?q=%25").body["sales"].empty());
}

TEST_F(TillSales, RefusesAPageItCannotRead) {
    for (const char* query : {"limit=0", "limit=51", "limit=abc", "before=-1", "before=x"})
        EXPECT_EQ(get("till", std::string("/fnb/sales?") + query).status, 422) << query;
    EXPECT_EQ(get("till", "/fnb/sales?limit=50").status, 200);
}

}  // namespace
}  // namespace qm::fnb
