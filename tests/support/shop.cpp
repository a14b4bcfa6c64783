#include "shop.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "server/application.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "util/password.h"

namespace qm::test {

namespace fs = std::filesystem;

namespace {

// The file every ShopDb copies: provisioned once per process as a cloud signup would,
// with the schema steps of every module the composition root registers; removed at exit.
const std::string& template_shop() {
    static TempDir dir;
    static const std::string path = [] {
        const auto app = server::build_application(
            app::load_config(test_env(dir.path(), true), resources_dir()));
        storage::Layout layout{true, "", dir.file("companies")};
        fs::create_directories(layout.companies_dir);
        return storage::provision_company(
            layout, "shop", schema_sql(), {"", "", app->schema_steps()},
            {"Shop", kShopAdmin, "", util::hash_pw(kShopAdminPassword, 4), "TMT"});
    }();
    return path;
}

}  // namespace

ShopDb::ShopDb() : path_(dir_.file("shop.db")) {
    fs::copy_file(template_shop(), path_);
}

storage::Db ShopDb::connect() const {
    return storage::connect(path_);
}

int64_t count(storage::Db& c, const std::string& sql) {
    return c.scalar_i64(sql).value_or(-1);
}

std::string text(storage::Db& c, const std::string& sql) {
    return c.scalar_text(sql).value_or("<null>");
}

double real(storage::Db& c, const std::string& sql) {
    auto st = c.prepare(sql);
    return st.step() && !st.is_null(0) ? st.f64(0) : std::numeric_limits<double>::quiet_NaN();
}

std::string rows(storage::Db& c, const std::string& sql) {
    auto st = c.prepare(sql);
    std::string out;
    while (st.step()) {
        for (int i = 0; i < st.columns(); ++i)
            out += (st.is_null(i) ? std::string("NULL") : st.text(i)) + "|";
        out += "\n";
    }
    return out;
}

int64_t id_of(storage::Db& c, const std::string& table, const std::string& code) {
    // `table` comes from the test's own code, never from input.
    auto id = c.scalar_i64("SELECT id FROM " + table + " WHERE code = ?", code);
    EXPECT_TRUE(id.has_value()) << "no " << table << " with code " << code;
    return id.value_or(-1);
}

}  // namespace qm::test
