// What a customer's receipt costs as the customer's history grows. For each history size
// (100, 1,000 and 10,000 documents of one customer: credit sales and receipts in turn,
// twenty a day from 1 January 2020), a new shop gets that history written straight into its
// file, then takes receipts one by one through the payment document (its own write
// transaction, numbering, movement, party row, replay, audit), each dated a day after the
// last. Prints each size's p50 and p99 and their ratio to the 100-document figures.
//
// QM_BENCH_RECEIPTS (default 200): receipts timed per size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_env.h"
#include "money/payments.h"
#include "shop_support.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/migrate.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

// "YYYY-MM-DD" `offset` days after 1 January 2020.
std::string day(int offset) {
    using namespace std::chrono;
    const year_month_day d{sys_days{year{2020} / January / 1} + days{offset}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()),
                  unsigned(d.day()));
    return buf;
}

std::string number(const char* prefix, const std::string& date, int seq) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%s%s%s-%04d", prefix, date.substr(0, 4).c_str(),
                  date.substr(5, 2).c_str(), date.substr(8, 2).c_str(), seq);
    return buf;
}

// `docs` documents of one new customer, written as the documents would leave them (ledger
// rows with their running balances), twenty a day from `start`. Returns the customer.
int64_t write_history(storage::Db& c, int docs, int64_t cash) {
    storage::WriteTx tx(c);
    c.run("INSERT INTO party(code, type, name) VALUES('C-BENCH', 'C', 'Bench customer')");
    const int64_t party = c.last_insert_id();
    for (int i = 0; i < docs; ++i) {
        const std::string date = day(i / 20);
        const int seq = i % 20 + 1;
        if (i % 2 == 0) {
            c.run(
                "INSERT INTO sale(doc_no, doc_date, customer_id, status, subtotal_tmt, "
                "total_tmt, paid_tmt, cogs_tmt) VALUES(?, ?, ?, 'posted', 10, 10, 0, 0)",
                number("S", date, seq), date, party);
            c.run(
                "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, "
                "credit_tmt, balance_tmt, notes) VALUES(?, ?, 'sale', ?, 10, 0, 0, 'S')",
                party, date, c.last_insert_id());
        } else {
            c.run(
                "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, "
                "amount_tmt, method, status) VALUES(?, ?, ?, 'in', 'bill', ?, 10, 'cash', "
                "'posted')",
                number("PAY", date, seq), party, cash, date);
            c.run(
                "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, "
                "credit_tmt, balance_tmt, notes) VALUES(?, ?, 'payment', ?, 0, 10, 0, 'PAY')",
                party, date, c.last_insert_id());
        }
    }
    // Sales and receipts are all on the customer's side: both running figures are the same.
    storage::rebuild_party_running_balance(c, party);
    if (storage::has_column(c, "ledger", "customer_balance_tmt"))
        c.exec("UPDATE ledger SET customer_balance_tmt = balance_tmt");
    tx.commit();
    return party;
}

struct Figures {
    double p50 = 0, p99 = 0;
};

Figures time_receipts(const std::string& dir, int docs, int receipts) {
    bench::SignedInShop shop(dir);
    auto c = storage::connect(shop.db_path());
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    const int64_t party = write_history(c, docs, cash);
    const int after = docs / 20 + 1;
    std::vector<double> ms;
    for (int k = 0; k < receipts; ++k) {
        money::NewPayment p;
        p.direction = "in";
        p.party_id = party;
        p.account_id = cash;
        p.amount_tmt = 7;
        p.doc_date = day(after + k);
        const auto t0 = std::chrono::steady_clock::now();
        money::save_payment_tx(c, p, std::nullopt);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    return {at(0.50), at(0.99)};
}

}  // namespace

int main() {
    const int receipts = qm::bench::env_int("QM_BENCH_RECEIPTS", 200);
    const fs::path base =
        fs::temp_directory_path() / ("qm-party-bench-" + std::to_string(::getpid()));
    std::printf(
        "A customer's receipt against the size of the customer's history (%d receipts "
        "each)\n",
        receipts);
    std::printf("%10s %10s %10s %10s %10s\n", "documents", "p50 ms", "p99 ms", "p50 ×", "p99 ×");
    Figures first;
    for (int docs : {100, 1000, 10000}) {
        const fs::path dir = base / std::to_string(docs);
        fs::create_directories(dir);
        const Figures f = time_receipts(dir.string(), docs, receipts);
        if (docs == 100) first = f;
        std::printf("%10d %10.3f %10.3f %10.2f %10.2f\n", docs, f.p50, f.p99, f.p50 / first.p50,
                    f.p99 / first.p99);
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
