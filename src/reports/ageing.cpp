/*
 * Ages parties' open balances by replaying ledger rows through a first-in, first-out matcher. One
 * SQL builder supplies the rows of a side, feed_row sorts debit and credit into increase and
 * reduction, and the items a Matcher still holds are spread over the day buckets. The single-party
 * functions run one matcher. The list reports stream all their parties through one query, start a
 * fresh matcher whenever the party id changes, and differ in how they sort the result. The match
 * depends on row order, so the query's ORDER BY is part of the algorithm.
 */
#include "reports/ageing.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>

#include "money/party_ledger.h"
#include "util/strict.h"

namespace qm::reports {

using storage::Db;

namespace {

// Tolerance for sums of doubles: a remainder such as 0.1 + 0.2 - 0.3, about 5.6e-17, counts as
// paid instead of lingering as an open item.
constexpr double kEps = 1e-9;
// A balance of a cent or less is nobody's debt.
constexpr double kShownAbove = 0.01;

// Reads only the first ten characters, so a date followed by a time is accepted.
std::chrono::sys_days day_of(std::string_view iso) {
    const auto d = util::parse_iso_date(iso.substr(0, std::min<size_t>(iso.size(), 10)));
    if (!d) throw std::invalid_argument("not a date: " + std::string(iso));
    return std::chrono::sys_days{std::chrono::year{d->year} / d->month / d->day};
}

// The first-in, first-out match of one party's rows, fed in (date, id) order.
struct Matcher {
    // Oldest item at the front: feed appends at the back and reduce pays from the front.
    std::deque<OpenItem> open;
    // Exceeds kEps only while no item is open, because reduce carries an amount only after
    // emptying the queue.
    double carried = 0;

    // Example: a charge of 100, a payment of 130 and a charge of 50 leave 30 carried after the
    // payment, then one open item of 20 dated as the second charge.
    void feed(const std::string& date, double increase, double reduction) {
        if (std::abs(increase) > kEps) {
            double rest = increase;
            if (carried > kEps) {
                // With a negative increase, min picks the increase itself: carried 20 and increase
                // -5 give carried 25 and rest 0.
                const double used = std::min(carried, rest);
                carried -= used;
                rest -= used;
            }
            if (rest > kEps) open.push_back({date.substr(0, 10), rest});
            // A negative increase (an overpaid purchase credits a negative amount) is a
            // reduction in disguise.
            if (rest < -kEps) reduce(-rest);
        }
        // A negative reduction goes back through feed as an increase, so it also uses up carried
        // credit before it opens an item.
        if (std::abs(reduction) > kEps) {
            if (reduction > 0)
                reduce(reduction);
            else
                feed(date, -reduction, 0);
        }
    }
    // Example: items of 100 and 50 and a payment of 120 close the first item and leave 30 on the
    // second, which keeps its own date.
    void reduce(double amount) {
        while (amount > kEps && !open.empty()) {
            auto& first = open.front();
            const double used = std::min(first.amount, amount);
            first.amount -= used;
            amount -= used;
            if (first.amount <= kEps) open.pop_front();
        }
        if (amount > kEps) carried += amount;
    }
    Ageing ageing(std::string_view as_of) const {
        Ageing a;
        for (const auto& item : open) {
            const int64_t days = days_between(item.date, as_of);
            a.buckets[static_cast<size_t>(bucket_of(days))] += item.amount;
            a.total += item.amount;
            a.oldest_days = std::max(a.oldest_days, days);
        }
        a.carried_credit = carried;
        return a;
    }
};

// The rows of one side of the ledger: the party's (or every party's of the types) dated on
// or before the as-of date, by party, date and id; ?1 the as-of date.
std::string side_rows_sql(AgeKind kind, bool one_party) {
    const std::string side = money::customer_side_sql("l");
    std::string sql = "SELECT l.party_id, l.dated_at, l.debit_tmt, l.credit_tmt FROM ledger l ";
    if (!one_party) sql += "JOIN party p ON p.id = l.party_id ";
    // The bound is the start of the next day, so a row stamped with a time on the as-of day still
    // counts; comparing with the bare date as text would drop it.
    sql += "WHERE l.dated_at < date(?1, '+1 day') AND " + side +
           (kind == AgeKind::receivable ? " = 1 " : " = 0 ");
    if (one_party)
        sql += "AND l.party_id = ?2 ";
    else
        sql += std::string("AND p.active = 1 AND p.type IN ") +
               (kind == AgeKind::receivable ? "('C','B') " : "('S','B') ");
    // age_all needs each party's rows together, and the id settles the order of rows with equal
    // dates.
    return sql + "ORDER BY l.party_id, l.dated_at, l.id";
}

// A debit raises what a customer owes, while a credit raises what is owed to a supplier, so the
// two columns swap roles.
void feed_row(Matcher& m, AgeKind kind, const storage::Stmt& st) {
    const double debit = st.f64(2), credit = st.f64(3);
    if (kind == AgeKind::receivable)
        m.feed(st.text(1), debit, credit);
    else
        m.feed(st.text(1), credit, debit);
}

Matcher match_party(Db& c, int64_t party_id, AgeKind kind, std::string_view as_of) {
    // Called only for its exception: SQLite's date() turns a malformed date into NULL, and the
    // query would then quietly find no rows.
    day_of(as_of);
    auto st = c.prepare(side_rows_sql(kind, true));
    st.bind_all(std::string(as_of.substr(0, 10)), party_id);
    Matcher m;
    while (st.step())
        feed_row(m, kind, st);
    return m;
}

// Every active party of the kind's types with its ageing, in one pass over the ledger.
std::vector<AgedRow> age_all(Db& c, AgeKind kind, std::string_view as_of) {
    day_of(as_of);
    std::vector<AgedRow> out;
    auto st = c.prepare(side_rows_sql(kind, false));
    st.bind(1, std::string(as_of.substr(0, 10)));
    std::vector<std::pair<int64_t, Ageing>> aged;
    // 0 means that no party has been read yet, which makes the first flush do nothing.
    int64_t current = 0;
    Matcher m;
    auto flush = [&] {
        if (current == 0) return;
        Ageing a = m.ageing(as_of);
        // A party with nothing but carried credit has a total of 0 and is left out here.
        if (a.total > kShownAbove) aged.emplace_back(current, a);
    };
    while (st.step()) {
        if (st.i64(0) != current) {
            flush();
            current = st.i64(0);
            m = Matcher{};
        }
        feed_row(m, kind, st);
    }
    // The last party has no following row to trigger its flush.
    flush();
    auto p = c.prepare("SELECT code, name, COALESCE(phone, '') FROM party WHERE id = ?");
    for (auto& [id, a] : aged) {
        p.reset();
        p.bind(1, id);
        if (!p.step()) continue;
        out.push_back({id, p.text(0), p.text(1), p.text(2), a});
    }
    return out;
}

}  // namespace

AgeKind age_kind(std::string_view kind) {
    return kind == "AR" ? AgeKind::receivable : AgeKind::payable;
}

int bucket_of(int64_t days) {
    if (days <= 30) return 0;
    if (days <= 60) return 1;
    if (days <= 90) return 2;
    return 3;
}

int64_t days_between(std::string_view from, std::string_view to) {
    return (day_of(to) - day_of(from)).count();
}

std::vector<OpenItem> open_items(Db& c, int64_t party_id, AgeKind kind, std::string_view as_of) {
    const Matcher m = match_party(c, party_id, kind, as_of);
    return {m.open.begin(), m.open.end()};
}

std::vector<OpenItem> open_ar_items(Db& c, int64_t party_id, std::string_view as_of) {
    return open_items(c, party_id, AgeKind::receivable, as_of);
}

Ageing aging_for_party(Db& c, int64_t party_id, AgeKind kind, std::string_view as_of) {
    return match_party(c, party_id, kind, as_of).ageing(as_of);
}

std::vector<AgedRow> aged_report(Db& c, AgeKind kind, std::string_view as_of) {
    auto rows = age_all(c, kind, as_of);
    // Totals are compared exactly, since a tolerance would break the strict ordering the sort
    // requires. Rows equal in total and name stay in party id order.
    std::stable_sort(rows.begin(), rows.end(), [](const AgedRow& a, const AgedRow& b) {
        if (a.ageing.total != b.ageing.total) return a.ageing.total > b.ageing.total;
        return a.name < b.name;
    });
    return rows;
}

// Adds up only the rows it is given, so the totals agree with the list shown, without the parties
// left out as too small.
AgedTotals aged_totals(const std::vector<AgedRow>& rows) {
    AgedTotals t;
    for (const auto& r : rows) {
        for (size_t i = 0; i < t.buckets.size(); ++i)
            t.buckets[i] += r.ageing.buckets[i];
        t.total += r.ageing.total;
    }
    return t;
}

std::vector<AgedRow> collections_report(Db& c, std::string_view as_of) {
    auto rows = age_all(c, AgeKind::receivable, as_of);
    std::stable_sort(rows.begin(), rows.end(), [](const AgedRow& a, const AgedRow& b) {
        if (a.ageing.oldest_days != b.ageing.oldest_days)
            return a.ageing.oldest_days > b.ageing.oldest_days;
        if (a.ageing.total != b.ageing.total) return a.ageing.total > b.ageing.total;
        return a.name < b.name;
    });
    return rows;
}

}  // namespace qm::reports
