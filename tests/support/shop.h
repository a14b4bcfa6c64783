// A provisioned shop for tests that talk to the database directly: a fresh data directory
// holding a shop database built the way the program builds one (base schema, every
// module's schema steps, migrations, the company seed), and the small queries the suites
// assert with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "storage/connection.h"
#include "storage/db.h"
#include "testing.h"

namespace qm::test {

// The administrator every provisioned shop starts with, and its password.
inline constexpr const char* kShopAdmin = "owner";
inline constexpr const char* kShopAdminPassword = "pw";

// A fresh data directory with a provisioned, migrated shop database: company "Shop", base
// currency TMT, administrator "owner", warehouses MAIN and SHOP, money accounts CASH and
// BANK, the walk-in customer, the units and the chart of accounts. Every instance is a copy
// of one file provisioned once per process, so a fixture costs a file copy.
class ShopDb {
  public:
    ShopDb();
    const std::string& dir() const { return dir_.path(); }
    const std::string& path() const { return path_; }
    // A file of that name in the data directory.
    std::string file(const std::string& name) const { return dir_.file(name); }
    // A new connection to the shop database.
    storage::Db connect() const;

  private:
    TempDir dir_;
    std::string path_;
};

// Queries the suites assert with. `count`: the first column as a number, -1 when NULL or
// no row; `text`: the first column, "<null>" when NULL or no row; `real`: the first column,
// NaN when NULL or no row; `rows`: every row as "a|b|\n", NULL spelled "NULL".
int64_t count(storage::Db& c, const std::string& sql);
std::string text(storage::Db& c, const std::string& sql);
double real(storage::Db& c, const std::string& sql);
std::string rows(storage::Db& c, const std::string& sql);
// The id of a row found by its code (warehouse, account, party, item...); fails the test
// when there is none.
int64_t id_of(storage::Db& c, const std::string& table, const std::string& code);

// Runs `fn` in one write transaction on `c`, committed when `fn` returns (rolled back when
// it throws), and hands back what `fn` returns.
template <typename F>
auto in_tx(storage::Db& c, F&& fn) {
    storage::WriteTx tx(c);
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        tx.commit();
    } else {
        auto out = fn();
        tx.commit();
        return out;
    }
}

// The fixture of suites that work on one provisioned shop over one connection.
struct ShopTest : ::testing::Test {
    ShopDb shop;
    storage::Db db = shop.connect();
    storage::Db& c() { return db; }
    const std::string& path() const { return shop.path(); }

    int64_t count(const std::string& sql) { return test::count(db, sql); }
    std::string text(const std::string& sql) { return test::text(db, sql); }
    double real(const std::string& sql) { return test::real(db, sql); }
    std::string rows(const std::string& sql) { return test::rows(db, sql); }
    int64_t id_of(const std::string& table, const std::string& code) {
        return test::id_of(db, table, code);
    }
    // The same over another connection (these members hide the free functions).
    static int64_t count(storage::Db& c, const std::string& sql) { return test::count(c, sql); }
    static std::string text(storage::Db& c, const std::string& sql) { return test::text(c, sql); }
    static double real(storage::Db& c, const std::string& sql) { return test::real(c, sql); }
    static std::string rows(storage::Db& c, const std::string& sql) { return test::rows(c, sql); }
    template <typename F>
    auto in_tx(F&& fn) {
        return test::in_tx(db, std::forward<F>(fn));
    }
};

}  // namespace qm::test
