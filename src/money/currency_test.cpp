// Currencies and exchange rates: the configuration, the rate in force on a date, the rate
// table's upserts, the secondary currency switched on and off, and the /fx pages against
// the real server.
#include "money/currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "books.h"
#include "money/books_check.h"
#include "money/ledger.h"
#include "shop.h"
#include "site.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/numbers.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using nlohmann::json;

namespace {

// Pairs are posted here without the documents behind them: only the ledger's own shape
// is checked.
using test::ledger_shape_violations;

// A provisioned shop whose base currency is TMT and which has no secondary currency.
struct Shop : test::ShopTest {
    // Writes the setting unnormalised, so a case can store a value such as " USD " with its
    // blanks.
    void set(const std::string& key, const std::string& value) {
        c().run("INSERT OR REPLACE INTO app_setting(key, value) VALUES(?, ?)", key, value);
    }
    // A plain INSERT past save_rate_in_tx: no range check, no audit row, and a second rate for the
    // same day and currency would fail instead of replacing the first.
    void rate(const std::string& day, const std::string& ccy, double r) {
        c().run("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES(?, ?, ?)", day,
                ccy, r);
    }
};

}  // namespace

TEST_F(Shop, ConfigurationReadsBothCodes) {
    struct Case {
        const char* primary;  // nullptr: setting absent
        const char* secondary;
        const char* want_primary;
        const char* want_secondary;  // nullptr: none
    } cases[] = {
        {"TMT", "", "TMT", nullptr},
        {"TMT", "USD", "TMT", "USD"},
        {"TMT", " USD ", "TMT", "USD"},
        {"USD", "USD", "USD", nullptr},  // a secondary equal to the primary counts as none
        {nullptr, "USD", "TMT", "USD"},  // an absent primary is TMT
        {nullptr, "TMT", "TMT", nullptr},
    };
    // The cases share one database, so both settings are put in place each time, and the primary
    // is deleted where a case wants it absent.
    for (const auto& k : cases) {
        if (k.primary)
            set("cur_primary", k.primary);
        else
            c().run("DELETE FROM app_setting WHERE key='cur_primary'");
        set("cur_secondary", k.secondary);
        auto cfg = money::currency_config(c());
        EXPECT_EQ(cfg.primary, k.want_primary);
        EXPECT_EQ(cfg.secondary,
                  k.want_secondary ? std::optional<std::string>(k.want_secondary) : std::nullopt);
        EXPECT_EQ(money::cur_primary(c()), k.want_primary);
        EXPECT_EQ(money::cur_label(c(), "USD"),
                  k.want_secondary ? k.want_secondary : k.want_primary);
        EXPECT_EQ(money::cur_label(c(), "TMT"), k.want_primary);
    }
}

TEST_F(Shop, RateInForceOnADate) {
    set("cur_secondary", "USD");
    EXPECT_EQ(money::secondary_rate(c(), "2026-03-31"), 1.0);  // no row yet
    rate("2026-03-01", "USD", 19.5);
    rate("2026-04-01", "USD", 20);
    rate("2026-03-15", "EUR", 21);  // another currency never answers
    // The days sit on the edges: 2026-02-28 is one day before the first rate and gets 1.0,
    // 2026-03-01 already gets 19.5, 2026-03-31 is the last day before 20 applies, and 2027-01-01
    // shows that the latest rate holds on. The time part T23:59 must not push the date into April.
    struct Case {
        const char* day;
        double rate;
    } cases[] = {
        {"2026-02-28", 1.0},        {"2026-03-01", 19.5}, {"2026-03-31", 19.5},
        {"2026-03-31T23:59", 19.5}, {"2026-04-01", 20.0}, {"2027-01-01", 20.0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(money::secondary_rate(c(), k.day), k.rate) << k.day;
    // Today's rate: every row lies in the past.
    EXPECT_EQ(money::secondary_rate(c()), 20.0);
    // fx_now asks for the same day; this 20.0 comes from the April row, although the fallback for
    // an unreadable database has the same value.
    EXPECT_EQ(money::fx_now(c()), 20.0);

    // Without a secondary currency every rate is 1, whatever rows exist.
    set("cur_secondary", "");
    EXPECT_EQ(money::secondary_rate(c(), "2026-04-01"), 1.0);
    EXPECT_EQ(money::fx_now(c()), 1.0);

    // The secondary currency is off at this point and the dates still throw, because the date is
    // parsed first. The last one starts with a real date but goes on with something that is no
    // time part.
    for (const char* bad : {"2026-3-5", "", "yesterday", "2026-04-01;"})
        EXPECT_THROW(money::secondary_rate(c(), bad), std::invalid_argument) << bad;
}

TEST_F(Shop, PageFunctionsFallBackOnAnUnreadableDatabase) {
    // A fresh file without tables, so reading the settings raises the DbError that the page
    // functions catch.
    auto empty = storage::connect(shop.file("empty.db"));
    EXPECT_EQ(money::cur_primary(empty), "USD");
    EXPECT_EQ(money::cur_secondary(empty), std::nullopt);
    EXPECT_EQ(money::cur_label(empty, "USD"), "USD");
    EXPECT_EQ(money::fx_now(empty), 20.0);
}

TEST_F(Shop, RatesAreParsedStrictly) {
    // Zero can mark a refusal because parse_rate never returns it. The refused texts cover numbers
    // that are not positive, nan and inf, 1e999, which overflows a double, and text that is no
    // plain number, such as one with a decimal comma.
    struct Case {
        const char* text;
        double value;  // 0: refused
    } cases[] = {
        {"19.5", 19.5}, {" 20 ", 20}, {"1e-3", 0.001}, {"0", 0},     {"-1", 0},
        {"0.0", 0},     {"nan", 0},   {"inf", 0},      {"1e999", 0}, {"abc", 0},
        {"", 0},        {"20,5", 0},  {"20.5.1", 0},
    };
    for (const auto& k : cases) {
        auto v = money::parse_rate(k.text);
        if (k.value > 0) {
            ASSERT_TRUE(v) << k.text;
            EXPECT_EQ(*v, k.value);
        } else {
            EXPECT_FALSE(v) << k.text;
        }
    }
    // The audit notes compared in the tests below are written with fmt_exact, so they read 19.5
    // and 20, without padding zeros.
    EXPECT_EQ(util::fmt_exact(19.5), "19.5");
    EXPECT_EQ(util::fmt_exact(20), "20");
}

TEST_F(Shop, SavingARateTwiceKeepsOneRowWithTheLastValue) {
    {
        storage::WriteTx tx(c());
        // Both spellings normalise to USD and the day is the same, so the second call meets the
        // first one's row and updates it: 19.5 becomes 19.7 and the source bank becomes null.
        money::save_rate_in_tx(c(), 1, "2026-03-01", "usd", 19.5, "bank");
        money::save_rate_in_tx(c(), 1, "2026-03-01", " USD ", 19.7, "  ");
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 1);
    auto st = c().prepare("SELECT currency, tmt_per_unit, source FROM fx_rate");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "USD");
    EXPECT_EQ(st.f64(1), 19.7);
    EXPECT_TRUE(st.is_null(2));  // a blank source is stored as null
    auto notes = c().prepare(
        "SELECT notes FROM audit WHERE action='fx_save' AND table_name='fx_rate' AND row_id=0 "
        "ORDER BY id");
    std::vector<std::string> seen;
    while (notes.step())
        seen.push_back(notes.text(0));
    // Two saves leave two audit rows although the table has one. The notes hold the currency as
    // typed: the trailing blank of the second and the separator give two spaces before 19.7.
    EXPECT_EQ(seen, (std::vector<std::string>{"usd 19.5 2026-03-01", " USD  19.7 2026-03-01"}));
}

TEST_F(Shop, BadRatesAndDatesAreRefusedAndWriteNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // The limits are 1e-6 and 1e6, so 1e-7 lies below and 1e6 * 1.01 = 1010000 above. Zero,
    // negative, NaN and infinite rates fail the check for a positive number first and get its
    // message. A time part, which secondary_rate accepts, is refused for an effective date.
    struct Case {
        const char* day;
        double rate;
        const char* detail;
    } cases[] = {
        {"2026-03-01", 0, "rate must be positive"},
        {"2026-03-01", -19.5, "rate must be positive"},
        {"2026-03-01", nan, "rate must be positive"},
        {"2026-03-01", inf, "rate must be positive"},
        {"2026-03-01", 1e308, money::kRateOutOfRange},
        {"2026-03-01", 1e6 * 1.01, money::kRateOutOfRange},
        {"2026-03-01", 1e-7, money::kRateOutOfRange},
        {"2026-3-1", 19.5, "effective_from must be YYYY-MM-DD"},
        {"2026-02-30", 19.5, "effective_from must be YYYY-MM-DD"},
        {"2026-03-01T00:00", 19.5, "effective_from must be YYYY-MM-DD"},
        {"", 19.5, "effective_from must be YYYY-MM-DD"},
    };
    for (const auto& k : cases) {
        storage::WriteTx tx(c());
        EXPECT_TRUE(test::refuses([&] { money::save_rate_in_tx(c(), 1, k.day, "USD", k.rate, ""); },
                                  400, k.detail))
            << k.day << " " << k.rate;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='fx_save'"), 0);
}

TEST_F(Shop, EnablingTheSecondaryCurrency) {
    // The primary is TMT here, so TMT and tmt with blanks are both the primary once normalised.
    // The blank codes normalise to nothing, and the USD rows fail on the rate: not above zero, not
    // a number, or far over the limit.
    struct Case {
        const char* code;
        double rate;
    } refused[] = {{"TMT", 20},
                   {" tmt ", 20},
                   {"", 20},
                   {"   ", 20},
                   {"USD", 0},
                   {"USD", -1},
                   {"USD", std::numeric_limits<double>::quiet_NaN()},
                   {"USD", 1e308}};
    for (const auto& k : refused) {
        storage::WriteTx tx(c());
        EXPECT_FALSE(money::enable_secondary_in_tx(c(), 1, k.code, k.rate, "2026-03-01")) << k.code;
        // The commit matters: whatever a refused call had written would now be kept, so the zero
        // counts below show that it wrote nothing.
        tx.commit();
    }
    EXPECT_EQ(money::cur_secondary(c()), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action LIKE 'currency_secondary%'"), 0);

    // Trimmed and upper-cased it is EURO-DOLLAR, 11 characters, of which the first 8 stay.
    EXPECT_EQ(money::normalize_secondary_code("  euro-dollar "), "EURO-DOL");
    {
        storage::WriteTx tx(c());
        // Code and rate are valid, so the call gets as far as the date, which throws where the
        // refusals above return false.
        EXPECT_THROW(money::enable_secondary_in_tx(c(), 1, "usd", 19.5, "2026-3-1"), HttpError);
    }
    {
        storage::WriteTx tx(c());
        // A rate typed earlier keeps its source; enabling only changes the rate.
        money::save_rate_in_tx(c(), 1, "2026-03-01", "USD", 19, "central bank");
        // Finds the row just saved for the same day: the rate goes from 19 to 19.5 and the source
        // stays.
        ASSERT_TRUE(money::enable_secondary_in_tx(c(), 1, " usd ", 19.5, "2026-03-01"));
        money::save_rate_in_tx(c(), 1, "2026-04-01", "USD", 20, "");
        tx.commit();
    }
    EXPECT_EQ(money::cur_secondary(c()), "USD");
    EXPECT_EQ(c().scalar_text("SELECT source FROM fx_rate WHERE effective_from='2026-03-01'"),
              "central bank");
    EXPECT_EQ(money::secondary_rate(c(), "2026-03-31"), 19.5);
    EXPECT_EQ(c().scalar_text("SELECT notes FROM audit WHERE action='currency_secondary_on'"),
              "USD @ 19.5");

    // Off and on again: the rates were kept, so the history is back.
    {
        storage::WriteTx tx(c());
        money::disable_secondary_in_tx(c(), 1);
        tx.commit();
    }
    EXPECT_EQ(money::cur_secondary(c()), std::nullopt);
    EXPECT_EQ(money::secondary_rate(c(), "2026-03-31"), 1.0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='currency_secondary_off'"), 1);
    {
        storage::WriteTx tx(c());
        // Same day and rate as before, so the March row is updated in place and the April row is
        // not touched. That is why 20.0 answers again for 2026-04-01 without being typed again.
        ASSERT_TRUE(money::enable_secondary_in_tx(c(), 1, "USD", 19.5, "2026-03-01"));
        tx.commit();
    }
    EXPECT_EQ(money::secondary_rate(c(), "2026-03-31"), 19.5);
    EXPECT_EQ(money::secondary_rate(c(), "2026-04-01"), 20.0);
}

TEST_F(Shop, LedgerAmountsFrozenAtTheRateOfTheirDate) {
    {
        storage::WriteTx tx(c());
        // No secondary currency: both columns hold the same amount.
        money::post_gl(c(), "2026-03-31", "payment", 1, "6900", "1000", 123.45, "EXP-1 expense");
        // The order of calls in this transaction is part of the test. The payment above was posted
        // while no secondary currency existed, so its rate was 1 and it keeps 123.45 in both
        // columns, though its date falls after the rate enabled here takes effect.
        ASSERT_TRUE(money::enable_secondary_in_tx(c(), 1, "USD", 19.5, "2026-03-01"));
        money::save_rate_in_tx(c(), 1, "2026-04-01", "USD", 20, "");
        money::post_gl(c(), "2026-03-31", "sale", 1, "1000", "4000", 100);
        // The same amount one day later falls under the new rate: 100 / 20 = 5, against 100 /
        // 19.5, about 5.13, for the sale before.
        money::post_gl(c(), "2026-04-01", "sale", 2, "1000", "4000", 100);
        tx.commit();
    }
    struct Case {
        const char* source;
        int64_t id;
        double usd;
    } cases[] = {{"payment", 1, 123.45}, {"sale", 1, 100 / 19.5}, {"sale", 2, 5.0}};
    for (const auto& k : cases) {
        auto st = c().prepare(
            "SELECT SUM(debit_usd), SUM(credit_usd), SUM(debit_tmt) FROM gl_entry WHERE "
            "source_table=? AND "
            "source_id=?");
        st.bind_all(k.source, k.id);
        ASSERT_TRUE(st.step());
        // Debit and credit are compared with the same expected value, so this also shows the pair
        // balanced in the secondary currency.
        EXPECT_DOUBLE_EQ(st.f64(0), k.usd) << k.source << k.id;
        EXPECT_DOUBLE_EQ(st.f64(1), k.usd) << k.source << k.id;
    }
    EXPECT_EQ(ledger_shape_violations(c()), "");
}

// ---- the /fx pages ---------------------------------------------------------------------

namespace {

using test::form;

// The real server with a manager "mara" and a cashier "kasa".
struct FxPages : test::SiteTest {
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"kasa", "cashier", ""}};
    }
    // A new signed-in browser speaking English.
    std::unique_ptr<test::Browser> as(const std::string& user) { return site->sign_in(user); }
    int64_t count(const std::string& sql) {
        auto c = shop();
        return test::count(c, sql);
    }
};

}  // namespace

TEST_F(FxPages, RolesDecideWhoSeesAndChangesRates) {
    auto boss = as("boss");
    auto mara = as("mara");
    auto kasa = as("kasa");
    test::Browser anon(port());
    // One body serves the posts below; with code=EUR added it also carries the fields of the
    // enable form, so a 403 there comes from the role and not from a missing field.
    const std::string save = form({{"effective_from", "2026-03-01"}, {"tmt_per_unit", "19.5"}});
    // 303 has two meanings in this table: the visitor who is not signed in is sent away from /fx
    // with it, and for the saves it is the redirect after success. The counts below tell whether
    // something was stored.
    struct Case {
        test::Browser* who;
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {&anon, "GET", "/fx", 303},
        {kasa.get(), "GET", "/fx", 403},
        {kasa.get(), "POST", "/fx/save", 403},
        {mara.get(), "GET", "/fx", 200},
        {mara.get(), "POST", "/fx/save", 303},
        {mara.get(), "POST", "/fx/secondary/enable", 403},
        {mara.get(), "POST", "/fx/secondary/disable", 403},
        {boss.get(), "GET", "/fx", 200},
        {boss.get(), "POST", "/fx/save", 303},
    };
    for (const auto& k : cases) {
        auto r = std::string(k.method) == "GET" ? k.who->get(k.path)
                                                : k.who->post_form(k.path, save + "&code=EUR");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.path;
    }
    // Two saves got through, by mara and by boss, for the same day and currency: one row and two
    // audit rows. The cashier's post left nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='fx_save'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action LIKE 'currency_secondary%'"), 0);
    // Only administrators are offered the secondary-currency switch.
    EXPECT_EQ(mara->get("/fx", {{"Accept", "text/html"}})->body.find("/fx/secondary/enable"),
              std::string::npos);
    EXPECT_NE(boss->get("/fx", {{"Accept", "text/html"}})->body.find("/fx/secondary/enable"),
              std::string::npos);
}

TEST_F(FxPages, SaveRefusesBadInputWith400) {
    auto mara = as("mara");
    // Text that is no number gets the same answer as a rate of zero. A field that is missing
    // altogether is a different case: it is answered with 422, and its detail is not compared.
    struct Case {
        std::string body;
        int status;
        const char* detail;  // nullptr: the framework's validation answer
    } cases[] = {
        {form({{"effective_from", "2026-03-01"}, {"tmt_per_unit", "0"}}), 400,
         "rate must be positive"},
        {form({{"effective_from", "2026-03-01"}, {"tmt_per_unit", "-19.5"}}), 400,
         "rate must be positive"},
        {form({{"effective_from", "2026-03-01"}, {"tmt_per_unit", "nan"}}), 400,
         "rate must be positive"},
        {form({{"effective_from", "2026-03-01"}, {"tmt_per_unit", "inf"}}), 400,
         "rate must be positive"},
        {form({{"effective_from", "2026-03-01"}, {"tmt_per_unit", "abc"}}), 400,
         "rate must be positive"},
        {form({{"effective_from", "2026-3-1"}, {"tmt_per_unit", "19.5"}}), 400,
         "effective_from must be YYYY-MM-DD"},
        {form({{"effective_from", "01.03.2026"}, {"tmt_per_unit", "19.5"}}), 400,
         "effective_from must be YYYY-MM-DD"},
        {form({{"effective_from", "2026-03-01"}}), 422, nullptr},
        {form({{"tmt_per_unit", "19.5"}}), 422, nullptr},
    };
    for (const auto& k : cases) {
        auto r = mara->post_form("/fx/save", k.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.body;
        if (k.detail) {
            EXPECT_EQ(detail(r), k.detail) << k.body;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='fx_save'"), 0);

    // After the refusals the same session saves a good rate. The table shows the code upper-cased
    // as EUR, while the audit note below keeps eur as it was typed.
    auto ok = mara->post_form("/fx/save", form({{"effective_from", "2026-03-01"},
                                                {"currency", "eur"},
                                                {"tmt_per_unit", "21.25"},
                                                {"source", "bank"}}));
    EXPECT_EQ(ok->status, 303);
    EXPECT_EQ(ok->get_header_value("Location"), "/fx");
    auto page = mara->get("/fx", {{"Accept", "text/html"}});
    EXPECT_NE(page->body.find("FX rate saved"), std::string::npos);
    EXPECT_NE(page->body.find("<td>EUR</td>"), std::string::npos);
    EXPECT_NE(page->body.find("21.25"), std::string::npos);
    EXPECT_EQ(shop().scalar_text("SELECT notes FROM audit WHERE action='fx_save'"),
              "eur 21.25 2026-03-01");
}

TEST_F(FxPages, SecondaryCurrencyOnAndOff) {
    auto boss = as("boss");
    // The primary as secondary, an empty code, a rate that is no positive number: the flash.
    for (const auto& body : {form({{"code", "tmt"}, {"tmt_per_unit", "20"}}),
                             form({{"code", " "}, {"tmt_per_unit", "20"}}),
                             form({{"code", "USD"}, {"tmt_per_unit", "0"}}),
                             form({{"code", "USD"}, {"tmt_per_unit", "x"}})}) {
        // These refusals carry no error status: the answer is a redirect, and the message appears
        // when /fx is fetched next.
        auto r = boss->post_form("/fx/secondary/enable", body);
        EXPECT_EQ(r->status, 303) << body;
        auto page = boss->get("/fx", {{"Accept", "text/html"}});
        EXPECT_NE(page->body.find("flash-danger\">Enter a currency code and a positive rate"),
                  std::string::npos)
            << body;
    }
    // Month 13 is written in the right form but names no day. Unlike the refusals above this one
    // is a 400, because parse_effective_from throws where enable_secondary_in_tx returns false for
    // a bad code or rate.
    auto bad_date = boss->post_form(
        "/fx/secondary/enable",
        form({{"code", "USD"}, {"tmt_per_unit", "20"}, {"effective_from", "2026-13-01"}}));
    EXPECT_EQ(bad_date->status, 400);
    EXPECT_EQ(detail(bad_date), "effective_from must be YYYY-MM-DD");
    EXPECT_EQ(shop().scalar_text("SELECT value FROM app_setting WHERE key='cur_secondary'"), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 0);

    // No date: today's.
    auto on =
        boss->post_form("/fx/secondary/enable", form({{"code", "usd"}, {"tmt_per_unit", "20"}}));
    EXPECT_EQ(on->get_header_value("Location"), "/fx");
    // Stays open to the end of the test. The reads below run new queries on it, so they see what
    // the server commits in the meantime.
    auto c = shop();
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='cur_secondary'"), "USD");
    EXPECT_EQ(
        c.scalar_text("SELECT effective_from || ' ' || source FROM fx_rate WHERE currency='USD'"),
        storage::shop_today(c).iso() + " second currency");
    EXPECT_EQ(c.scalar_text("SELECT notes FROM audit WHERE action='currency_secondary_on'"),
              "USD @ 20");
    auto page = boss->get("/fx", {{"Accept", "text/html"}});
    EXPECT_NE(page->body.find("Second currency added"), std::string::npos);
    EXPECT_NE(page->body.find("1 USD = <strong>20</strong> TMT"), std::string::npos);
    EXPECT_NE(page->body.find("/fx/secondary/disable"), std::string::npos);

    auto off = boss->post_form("/fx/secondary/disable", "");
    EXPECT_EQ(off->get_header_value("Location"), "/fx");
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='cur_secondary'"), "");
    // Switching off clears the setting and keeps the rate.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_rate"), 1);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM audit WHERE action='currency_secondary_off' AND notes='USD'"),
        1);
    EXPECT_NE(boss->get("/fx", {{"Accept", "text/html"}})->body.find("Second currency removed"),
              std::string::npos);
}
