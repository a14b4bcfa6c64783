// The opening stock import of 5,000 rows: the check of the upload (the guarded read and the
// row checks, what the preview costs) and the confirmation (items, lots, the ledger rebuild
// and its soundness check, rolled back after each round), set against reading the same cells
// with orcus alone in the same run (the document and its cell dump, nothing else), so the
// ratios are what the zip guard, the grids and the checks cost on top of the library.
// Prints figures and ratios; asserts nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/document.hpp>
#include <orcus/spreadsheet/factory.hpp>
#include <sstream>
#include <string>

#include "access/module.h"
#include "app/config.h"
#include "bench_env.h"
#include "fnb/module.h"
#include "imports/module.h"
#include "imports/opening_stock.h"
#include "imports/workbook_read.h"
#include "inventory/module.h"
#include "money/module.h"
#include "reports/module.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/schema.h"
#include "storefront/module.h"
#include "trade/module.h"
#include "util/xlsx.h"

using namespace qm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string workbook(int rows) {
    util::xlsx::Workbook wb;
    auto& s = wb.add_sheet("Opening inventory");
    const char* head[] = {"name",       "barcode",         "unit",          "quantity", "unit_cost",
                          "sell_price", "wholesale_price", "warehouse_code"};
    for (int c = 0; c < 8; ++c)
        s.write(0, c, std::string(head[c]));
    for (int r = 1; r <= rows; ++r) {
        s.write(r, 0, "Item " + std::to_string(r));
        s.write(r, 1, "BC" + std::to_string(100000 + r));
        s.write(r, 2, std::string("pcs"));
        s.write(r, 3, static_cast<double>(r % 50 + 1));
        s.write(r, 4, 2.5 + r % 7);
        s.write(r, 5, 9.0);
        s.write(r, 6, 8.0);
    }
    return wb.finish();
}

size_t orcus_alone(const std::string& bytes) {
    orcus::spreadsheet::document doc{{1048576, 1024}};
    orcus::spreadsheet::import_factory factory{doc};
    orcus::orcus_xlsx app{&factory};
    app.read_stream(bytes);
    std::ostringstream out;
    doc.dump_check(out);
    return out.str().size();
}

}  // namespace

int main() {
    const int rows = bench::env_int("QM_BENCH_ROWS", 5000);
    const int rounds = bench::env_int("QM_BENCH_ROUNDS", 5);
    std::ifstream in(app::resource_dir_for(app::executable_dir()) + "/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string tmpl = (fs::temp_directory_path() / "qm-imports-XXXXXX").string();
    if (ss.str().empty() || !mkdtemp(tmpl.data())) return 1;
    const std::string path = (fs::path(tmpl) / "shop.db").string();
    storage::SelfHealSteps steps;
    for (const auto& m :
         {access::module(), money::module(), trade::module(), inventory::module(), fnb::module(),
          storefront::module(), reports::module(), imports::module()})
        steps.insert(steps.end(), m.schema_steps.begin(), m.schema_steps.end());
    storage::install_self_heal_steps(steps);
    storage::init_shop_database(path, ss.str(), storage::MigrateOptions{"", "", steps});
    storage::Db c = storage::connect(path);
    storage::seed_company(c, "Bench", "owner", "", "pw", "TMT");

    const std::string bytes = workbook(rows);
    const imports::Tr t = [](const std::string& key, const std::map<std::string, std::string>&) {
        return key;
    };
    double base = 1e18, check = 1e18, confirm = 1e18;
    size_t plan_rows = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        orcus_alone(bytes);
        base = std::min(base, ms_since(t0));

        t0 = Clock::now();
        auto read = imports::read_workbook(bytes, imports::kMaxImportRows + 1);
        auto result =
            imports::check_opening_stock(c, std::get<imports::Workbook>(read), "2026-05-01", t);
        check = std::min(check, ms_since(t0));
        if (!result.fatal.empty() || !result.notes.empty()) {
            std::printf("unexpected problems: %s\n",
                        (result.fatal.empty() ? result.notes : result.fatal).front().c_str());
            return 1;
        }
        plan_rows = static_cast<size_t>(result.new_n + result.exist_n);

        t0 = Clock::now();
        {
            storage::WriteTx tx(c);  // rolled back: every round starts from the same shop
            imports::confirm_opening_stock_in_tx(c, std::nullopt, result.plan_json, t);
        }
        confirm = std::min(confirm, ms_since(t0));
    }
    std::printf("opening stock import, %d rows (%zu KB file, %zu planned), best of %d rounds\n",
                rows, bytes.size() / 1024, plan_rows, rounds);
    std::printf("  orcus alone (read + cell dump)   %9.1f ms\n", base);
    std::printf("  check (guarded read + rows)      %9.1f ms   %5.2fx orcus\n", check,
                check / base);
    std::printf("  confirm (items, lots, rebuild)   %9.1f ms   %5.2fx orcus\n", confirm,
                confirm / base);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return 0;
}
