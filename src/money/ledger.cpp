#include "money/ledger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "money/chart.h"
#include "money/currency.h"
#include "money/period.h"
#include "storage/catalog.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;
using storage::require_transaction;

namespace {

constexpr std::string_view kSources[] = {
    "sale",        "purchase",     "payment",       "sales_return", "purchase_return",
    "stock_count", "lot_adjust",   "journal",       "capital",      "adjustment",
    "open_bal",    "open_bal_lot", "open_bal_cash", "open_capital", "reclassify"};

constexpr std::string_view kNumberedTables[] = {"sale",         "purchase",      "payment",
                                                "sales_return", "journal_entry", "stock_count"};

// The list's own spelling of `name`, so SQL identifiers never come from the caller.
std::optional<std::string_view> from_list(std::span<const std::string_view> list,
                                          std::string_view name) {
    auto it = std::find(list.begin(), list.end(), name);
    if (it == list.end()) return std::nullopt;
    return *it;
}

// The last hyphen-separated part of a number as a sequence, when it is one.
std::optional<int64_t> sequence_of(std::string_view doc_no) {
    std::string_view part = doc_no.substr(doc_no.rfind('-') + 1);
    if (part.empty() || part.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char ch : part) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v;
}

}  // namespace

std::span<const std::string_view> gl_sources() {
    return kSources;
}
std::span<const std::string_view> numbered_tables() {
    return kNumberedTables;
}

// Posting one pair. The invariant: every call leaves the ledger balanced in both
// currencies, pair by pair — one debit row and one credit row of the same amount, with the
// same date, owner and memo, exactly one side non-zero on each, nothing negative, nothing
// that is not a finite number, no account outside the chart, no owner outside the list of
// documents. Phase by phase:
//   1. Check everything before writing anything, so a refusal leaves no half pair behind:
//      the owner, the date, the amount (finite, not negative beyond the posting epsilon)
//      and both accounts.
//   2. Below 1e-9 in magnitude there is nothing to post. Amounts are never rounded here;
//      callers pass positive amounts and choose the direction by swapping the accounts.
//   3. Freeze the secondary amount at the rate in force on the date: amount / rate, where a
//      rate of 0 (or any stored rate that is not a positive number) counts as 1, and
//      without a secondary currency the rate is 1, so both columns match. A document
//      posting several pairs on one date reads the rate once (gl_day) and passes it down.
//      A document that froze its own secondary value passes that instead (post_gl_frozen).
//   4. Insert the debit row, then the credit row. Balance alone proves nothing about
//      routing; the reconciliation of the reports checks that.
bool post_gl(Db& c, std::string_view dated_at, std::string_view source_table, int64_t source_id,
             std::string_view debit_coa, std::string_view credit_coa, double amount,
             std::string_view memo) {
    if (!from_list(kSources, source_table))
        throw std::invalid_argument("post_gl: unknown source table '" + std::string(source_table) +
                                    "'");
    GlDay day = gl_day(c, dated_at);
    return post_gl(c, day, source_table, source_id, debit_coa, credit_coa, amount, memo);
}

GlDay gl_day(Db& c, std::string_view dated_at) {
    auto day = util::parse_day_prefix(dated_at);
    if (!day) throw std::invalid_argument("post_gl: not a date: '" + std::string(dated_at) + "'");
    GlDay out;
    out.date_ = day->iso();
    out.rate_ = secondary_rate(c, out.date_);
    if (!(std::isfinite(out.rate_) && out.rate_ > 0)) out.rate_ = 1.0;
    return out;
}

namespace {

// The checks and the two rows of one pair on a posting day (both forms of post_gl): the
// secondary amount is the one given, else amount / the day's rate.
bool post_pair(Db& c, const std::string& date, double rate, std::vector<std::string>& known,
               std::string_view source_table, int64_t source_id, std::string_view debit_coa,
               std::string_view credit_coa, double amount, std::optional<double> frozen,
               std::string_view memo) {
    auto source = from_list(kSources, source_table);
    if (!source)
        throw std::invalid_argument("post_gl: unknown source table '" + std::string(source_table) +
                                    "'");
    if (!std::isfinite(amount))
        throw std::invalid_argument("post_gl: amount is not a finite number");
    if (amount <= -util::kPostingTolerance)
        throw std::invalid_argument("post_gl: negative amount " + std::to_string(amount) +
                                    " (swap the accounts to reverse the direction)");
    if (frozen && !(std::isfinite(*frozen) && *frozen > -util::kPostingTolerance))
        throw std::invalid_argument("post_gl: the secondary amount is negative or not a number");
    // A code found once stays in the chart for the transaction: nothing on a posting path
    // deletes accounts.
    auto is_known = [&](std::string_view code) {
        return std::find(known.begin(), known.end(), code) != known.end();
    };
    if (!is_known(debit_coa) || !is_known(credit_coa)) {
        auto st = c.prepare("SELECT COUNT(*) FROM coa WHERE code IN (?, ?)");
        st.bind_all(debit_coa, credit_coa);
        st.step();
        if (st.i64(0) != (debit_coa == credit_coa ? 1 : 2)) {
            for (auto code : {debit_coa, credit_coa})
                if (!c.scalar_i64("SELECT 1 FROM coa WHERE code = ?", code))
                    throw std::invalid_argument("post_gl: account '" + std::string(code) +
                                                "' is not in the chart");
        }
        for (auto code : {debit_coa, credit_coa})
            if (!is_known(code)) known.emplace_back(code);
    }
    require_transaction(c, "post_gl");
    if (std::fabs(amount) < util::kPostingTolerance) return false;

    const double secondary = frozen ? std::max(0.0, *frozen) : amount / rate;
    if (!std::isfinite(secondary))
        throw std::invalid_argument("post_gl: amount overflows in the secondary currency");

    const std::string text = util::rtrim(memo);
    auto ins = c.prepare(
        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
        "source_table, source_id, memo) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind_all(date, debit_coa, amount, 0.0, secondary, 0.0, *source, source_id, text);
    ins.run();
    ins.reset();
    ins.bind_all(date, credit_coa, 0.0, amount, 0.0, secondary, *source, source_id, text);
    ins.run();
    return true;
}

}  // namespace

bool post_gl(Db& c, GlDay& day, std::string_view source_table, int64_t source_id,
             std::string_view debit_coa, std::string_view credit_coa, double amount,
             std::string_view memo) {
    return post_pair(c, day.date_, day.rate_, day.known_codes_, source_table, source_id, debit_coa,
                     credit_coa, amount, std::nullopt, memo);
}

bool post_gl_frozen(Db& c, std::string_view dated_at, std::string_view source_table,
                    int64_t source_id, std::string_view debit_coa, std::string_view credit_coa,
                    double amount, double secondary, std::string_view memo) {
    GlDay day = gl_day(c, dated_at);
    return post_pair(c, day.date_, day.rate_, day.known_codes_, source_table, source_id, debit_coa,
                     credit_coa, amount, secondary, memo);
}

std::string account_coa(std::string_view kind) {
    if (kind == "bank" || kind == "card") return std::string(chart::kBank);
    return std::string(chart::kCash);  // "cash", and whatever else: the cash drawer is the safe
                                       // default
}

int64_t clear_gl_for(Db& c, std::string_view source_table, int64_t source_id) {
    auto source = from_list(kSources, source_table);
    if (!source)
        throw std::invalid_argument("clear_gl_for: unknown source table '" +
                                    std::string(source_table) + "'");
    require_transaction(c, "clear_gl_for");
    return c.run("DELETE FROM gl_entry WHERE source_table = ? AND source_id = ?", *source,
                 source_id);
}

std::string next_doc_no(Db& c, std::string_view table, std::string_view prefix,
                        std::string_view doc_date) {
    auto t = from_list(kNumberedTables, table);
    if (!t)
        throw std::invalid_argument("next_doc_no: '" + std::string(table) +
                                    "' is not a numbered document table");
    if (prefix.empty()) throw std::invalid_argument("next_doc_no: empty prefix");
    require_transaction(c, "next_doc_no");
    assert_period_open(c, doc_date);
    auto day = util::parse_iso_date(doc_date);
    if (!day) throw HttpError(400, kBadDocDate);

    std::string ymd = day->iso();
    ymd.erase(std::remove(ymd.begin(), ymd.end(), '-'), ymd.end());
    const std::string head = std::string(prefix) + "-" + ymd + "-";
    // Every text that starts with `head` lies in [head, head with its last '-' raised to '.').
    std::string after = head;
    after.back() = '-' + 1;
    const std::string table_name(*t);

    // Numbers of one length sort in text order, and a longer sequence is a larger one (four
    // digits are zero-padded, more are not): the highest number is the text-last one of the
    // longest length that the day has. Each length is one seek in the (length, doc_no)
    // index, so the ten-thousandth sale of a day costs what the first did.
    int64_t seq = 1;
    {
        const auto longest = c.scalar_i64("SELECT MAX(length(doc_no)) FROM " + table_name);
        auto st = c.prepare("SELECT doc_no FROM " + table_name +
                            " WHERE length(doc_no) = ? AND doc_no >= ? AND doc_no < ? "
                            "ORDER BY doc_no DESC LIMIT 1");
        for (int64_t len = longest.value_or(0); len > static_cast<int64_t>(head.size()); --len) {
            st.reset();
            st.bind_all(len, head, after);
            if (!st.step()) continue;
            auto last = sequence_of(st.text(0));
            if (!last) continue;
            if (*last < std::numeric_limits<int64_t>::max() / 2) seq = *last + 1;
            break;
        }
    }
    auto exists = c.prepare("SELECT 1 FROM " + table_name + " WHERE doc_no = ?");
    for (;; ++seq) {
        char num[32];
        std::snprintf(num, sizeof num, "%04lld", static_cast<long long>(seq));
        std::string candidate = head + num;
        exists.reset();
        exists.bind(1, candidate);
        if (!exists.step()) return candidate;
    }
}

void ensure_doc_number_indexes(Db& c) {
    // Not journal_entry: its table is made after the modules' steps when a file is created,
    // so a new file would lack the index that every healed file has, and a restore compares
    // an uploaded copy with a new file's schema. Journal entries never reach thousands a day.
    for (std::string_view table : kNumberedTables) {
        const std::string name(table);
        if (name == "journal_entry" || !storage::table_exists(c, name)) continue;
        c.exec("CREATE INDEX IF NOT EXISTS ix_" + name + "_doc_no_length ON " + name +
               "(length(doc_no), doc_no)");
    }
}

StoreScope::StoreScope(Db& c, std::optional<int64_t> store) : c_(c), saved_(c.state().store_id) {
    c_.set_store(store);
}

StoreScope::~StoreScope() {
    c_.set_store(saved_);
}

}  // namespace qm::money
