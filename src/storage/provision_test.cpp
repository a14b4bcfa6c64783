/*
 * Checks the path from a company name to a seeded shop database: currency clean-up, slug choice,
 * creation, removal after a failure, and the desktop's first-run setup. The company tests work on
 * a Layout whose companies folder lies in a temporary directory, and seeded rows are read back
 * over a connection of the test's own. The desktop tests use a Layout with a single database path
 * and call init_shop_database() first, since needs_setup() judges what that call left in the file.
 * No test depends on files of another.
 */
#include "storage/provision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "storage/migrate.h"
#include "storage/schema.h"
#include "testing.h"
#include "util/password.h"

using namespace qm;
using namespace qm::storage;
namespace fs = std::filesystem;

namespace {

std::string schema() {
    return test::schema_sql();
}

// Only the shop name varies, so a test can tell from shop_name whose seed reached the file. The
// lower-case "usd" has to come out as "USD" in cur_primary, which shows that seeding normalises
// the currency.
CompanySeed seed_for(const std::string& name) {
    return {name, "owner", "", util::hash_pw("pw", 4), "usd"};
}

}  // namespace

// The cases fit one rule: drop everything but ASCII letters, upper-case the rest and accept two to
// four of them. "€ur" loses the sign and keeps "UR"; "e" is too short and "euros" too long, so
// both give the default USD.
TEST(Provision, CurrencyNormalisation) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{" tmt ", "TMT"}, {"$US", "US"},   {"€ur", "UR"},    {"eur", "EUR"},
                 {"usdt", "USDT"}, {"e", "USD"},    {"euros", "USD"}, {"", "USD"},
                 {"12", "USD"},    {"r u b", "RUB"}};
    for (const auto& c : cases)
        EXPECT_EQ(norm_ccy(c.in), c.out) << c.in;
    // One letter is too short, so the caller's own default comes back in place of USD.
    EXPECT_EQ(norm_ccy("x", "TMT"), "TMT");
}

TEST(Provision, SlugsAreMintedFromTheNameAndNeverShared) {
    test::TempDir dir;
    Layout layout{true, "", dir.file("companies")};
    fs::create_directories(layout.companies_dir);
    // Latin letters with marks become plain ones and the blank a hyphen, while a Cyrillic name
    // leaves nothing usable and gets "company".
    EXPECT_EQ(mint_slug(layout, "Çaýhana Öý"), "cayhana-oy");
    EXPECT_EQ(mint_slug(layout, "Кофейня"), "company");
    // An empty file is enough to take a slug: the name in the folder counts, not the content, so
    // the next call moves on to "company-2".
    std::ofstream(dir.file("companies/company.db")) << "";
    EXPECT_EQ(mint_slug(layout, "Кофейня"), "company-2");
    std::ofstream(dir.file("companies/company-2.db")) << "";
    EXPECT_EQ(mint_slug(layout, "Чайхана"), "company-3");
    // 40th character would be a hyphen: the slug ends one earlier.
    EXPECT_EQ(mint_slug(layout, std::string(39, 'a') + " b"), std::string(39, 'a'));
}

TEST(Provision, NewTenantIsSeededAndCounted) {
    test::TempDir dir;
    Layout layout{true, "", dir.file("companies")};
    fs::create_directories(layout.companies_dir);
    std::string path = provision_company(layout, "alpha", schema(), {}, seed_for("Alpha"));
    EXPECT_EQ(path, dir.file("companies/alpha.db"));
    EXPECT_EQ(count_tenants(layout), 1);
    Db c = connect(path);
    EXPECT_EQ(c.scalar_i64("SELECT id FROM app_user WHERE username='owner' AND role='admin'"), 1);
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='cur_primary'"), "USD");
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='cur_secondary'"), "");
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='shop_timezone'"),
              "Asia/Ashgabat");
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='guest_accepting_orders'"),
              "1");
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM uom"), 25);
    EXPECT_EQ(c.scalar_text("SELECT parent_code FROM coa WHERE code='6900'"), "6000");
    EXPECT_EQ(c.scalar_text("SELECT type FROM coa WHERE code='9999'"), "Equity");
    EXPECT_EQ(c.scalar_text("SELECT full_name FROM app_user WHERE id=1"), "owner");
    // No default staff logins: the migration ran before the administrator existed.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM app_user"), 1);

    // The slug is taken: a second provisioning of it refuses and leaves the first intact.
    EXPECT_THROW(provision_company(layout, "alpha", schema(), {}, seed_for("Other")),
                 std::runtime_error);
    EXPECT_EQ(connect(path).scalar_text("SELECT value FROM app_setting WHERE key='shop_name'"),
              "Alpha");
}

TEST(Provision, AFailedProvisioningLeavesNoFiles) {
    test::TempDir dir;
    Layout layout{true, "", dir.file("companies")};
    fs::create_directories(layout.companies_dir);
    EXPECT_ANY_THROW(
        provision_company(layout, "broken", schema() + "\nTHIS IS NOT SQL;", {}, seed_for("B")));
    // A migration that fails part way (here in its F&B step) also cleans up.
    auto bad_seed = seed_for("C");
    // The base schema is valid this time; the throw comes from a module step that the migration
    // calls, when the file already has tables.
    MigrateOptions fail_in_fnb{
        "", "", {{"fnb", [](Db&) { throw std::runtime_error("fnb failed"); }}}};
    EXPECT_ANY_THROW(provision_company(layout, "half", schema(), fail_in_fnb, bad_seed));
    // In WAL mode SQLite keeps -wal and -shm files beside the database, so a clean-up that removed
    // only the .db file would not be enough.
    for (const char* f :
         {"broken.db", "broken.db-wal", "broken.db-shm", "half.db", "half.db-wal", "half.db-shm"})
        EXPECT_FALSE(fs::exists(dir.file(std::string("companies/") + f))) << f;
    EXPECT_EQ(count_tenants(layout), 0);
    // The slug is free again: a leftover broken.db would make this "broken-2".
    EXPECT_EQ(mint_slug(layout, "Broken"), "broken");
}

TEST(Provision, RacingSignupsForOneSlugNeverShareADatabase) {
    test::TempDir dir;
    Layout layout{true, "", dir.file("companies")};
    fs::create_directories(layout.companies_dir);
    std::atomic<int> created{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The exception is caught inside the thread because one that escapes a std::thread ends
        // the whole process.
        threads.emplace_back([&] {
            try {
                provision_company(layout, "same", schema(), {}, seed_for("Same"));
                ++created;
            } catch (const std::exception&) {
                ++refused;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Both counters are final only after the joins. A second success would mean that two signups
    // were each told they own same.db.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(refused, 3);
    // One user row: no refused thread added its own owner to the winner's file.
    EXPECT_EQ(connect(dir.file("companies/same.db")).scalar_i64("SELECT COUNT(*) FROM app_user"),
              1);
}

TEST(Provision, DesktopNeedsSetupUntilAnAdministratorExists) {
    test::TempDir dir;
    Layout desktop{false, dir.file("quillmar.db"), ""};
    // The multi-company layout answers false even with no paths set; only the desktop's single
    // database can ask for setup.
    EXPECT_FALSE(needs_setup(Layout{true, "", ""}));
    init_shop_database(desktop.db_path, schema(), {});
    EXPECT_TRUE(needs_setup(desktop));
    // This connection stays open across the second init_shop_database() below and reads what that
    // call committed.
    Db c = connect(desktop.db_path);
    seed_company(c, "Shop", "admin", "", "1234", "TMT");
    EXPECT_FALSE(needs_setup(desktop));
    // Every start runs schema and migration again: the seeded company stays as it is, and
    // the default staff logins appear now that an administrator exists.
    init_shop_database(desktop.db_path, schema(), {});
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM app_user WHERE username IN ('manager','cashier')"),
              2);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM warehouse"), 2);
}

TEST(Provision, AShopWithDocumentsIsNeverSetUpAgain) {
    // A file whose administrators are gone still holds somebody's books: the wizard must
    // not hand them to whoever opens the program.
    test::TempDir dir;
    Layout desktop{false, dir.file("quillmar.db"), ""};
    init_shop_database(desktop.db_path, schema(), {});
    Db c = connect(desktop.db_path);
    // Rows that the schema and the migration insert themselves do not count as documents.
    EXPECT_FALSE(holds_documents(c));
    // One gl_entry row is enough. No administrator was seeded here, the state in which the test
    // above gets true from needs_setup(), so this row alone turns the answer to false.
    c.run(
        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, source_table, "
        "source_id) VALUES('2026-01-05', '1000', 5, 0, 'journal', 1)");
    EXPECT_TRUE(holds_documents(c));
    EXPECT_FALSE(needs_setup(desktop));
}
