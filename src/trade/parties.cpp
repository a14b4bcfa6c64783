#include "trade/parties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "money/accounts.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/period.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "trade/sales.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::trade {

using storage::Db;
using storage::require_transaction;

namespace {

// A form's type letter: one of C, S, B after trimming (any letter case).
std::optional<char> type_letter(std::string_view raw) {
    // Whole words such as "CUSTOMER" give nullopt here, while parse_party_type accepts them.
    const std::string t = util::to_upper_ascii(util::trim(raw));
    if (t == "C" || t == "S" || t == "B") return t[0];
    return std::nullopt;
}

// The finite check has to come first: NaN compares false with everything and would slip past both
// range checks. Zero is accepted.
void check_credit_limit(double v) {
    if (!std::isfinite(v)) throw HttpError(400, "credit_limit_tmt must be a number");
    if (v < 0) throw HttpError(400, "credit_limit_tmt cannot be negative");
    if (v > money::kMaxAmount) throw HttpError(400, "credit_limit_tmt is too large");
}

[[noreturn]] void duplicate_code(const std::string& code) {
    throw HttpError(400, "Code already exists: " + code);
}

// Inactive parties count too, so a deactivated party keeps its code.
bool code_taken(Db& c, const std::string& code) {
    return c.scalar_i64("SELECT 1 FROM party WHERE code = ?", code).has_value();
}

// Inserts the party row; the unique key on `code` is the last guard against a code taken
// between the look-up and the insert.
int64_t insert_party(Db& c, const std::string& code, char type, const std::string& name,
                     std::string_view phone, std::string_view address, std::string_view tax_id,
                     double credit_limit) {
    if (code_taken(c, code)) duplicate_code(code);
    try {
        c.run(
            "INSERT INTO party(code, type, name, phone, address, tax_id, credit_limit_tmt, "
            "active) VALUES(?, ?, ?, ?, ?, ?, ?, 1)",
            code, std::string(1, type), name, util::blank_to_null(phone),
            util::blank_to_null(address), util::blank_to_null(tax_id), credit_limit);
    } catch (const storage::DbError& e) {
        // A constraint error can have another cause, so the code is looked up again. Only a code
        // that is now taken becomes the duplicate message; anything else is rethrown as it was.
        if (e.is_constraint() && code_taken(c, code)) duplicate_code(code);
        throw;
    }
    return c.last_insert_id();
}

struct OpeningRow {
    int64_t id;
    std::string date;
};

// Rows come in id order, not date order, so a caller that needs the earliest date has to compare
// the dates itself.
std::vector<OpeningRow> opening_rows(Db& c, int64_t party_id) {
    std::vector<OpeningRow> out;
    auto st = c.prepare(
        "SELECT id, dated_at FROM ledger WHERE party_id = ? AND source_table = 'open_bal' "
        "ORDER BY id");
    st.bind(1, party_id);
    while (st.step())
        out.push_back({st.i64(0), st.text(1)});
    return out;
}

Party require_party(Db& c, int64_t id) {
    auto p = find_party(c, id);
    if (!p) throw HttpError(404, "Party not found");
    return *p;
}

// Tells whether an optional form field carries no amount: absent, blank or a number equal to zero.
// "0.00" passes, while "5" and text that is not a number do not.
bool zero_like(const std::optional<std::string>& raw) {
    if (!raw) return true;
    const std::string t = util::trim(*raw);
    if (t.empty()) return true;
    auto v = util::parse_number(t);
    return v && *v == 0;
}

}  // namespace

// Starts from the number of parties of this type plus one and counts up to the first free code.
// With C-0001 to C-0003 and the first one deleted, the count is 2, so C-0003 is tried, found
// taken, and C-0004 returned. Nothing is reserved until the party is inserted. Numbers above 9999
// simply get longer.
std::string next_party_code(Db& c, char type) {
    if (type != 'C' && type != 'S' && type != 'B')
        throw std::invalid_argument(std::string("next_party_code: type '") + type + "'");
    const std::string letter(1, type);
    int64_t n = c.scalar_i64("SELECT COUNT(*) FROM party WHERE type = ?", letter).value_or(0) + 1;
    for (;; ++n) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%c-%04lld", type, static_cast<long long>(n));
        if (!code_taken(c, buf)) return buf;
    }
}

std::optional<char> parse_party_type(std::string_view raw) {
    const std::string t = util::to_upper_ascii(util::trim(raw));
    if (t == "C" || t == "CUSTOMER") return 'C';
    if (t == "S" || t == "SUPPLIER") return 'S';
    if (t == "B" || t == "BOTH") return 'B';
    return std::nullopt;
}

namespace {

// ?1 the type letters, ?2 inactive ones too.
constexpr const char* kPartyFilter =
    "FROM party p WHERE length(p.type) = 1 AND instr(?1, p.type) > 0 AND (?2 OR p.active = 1) ";

const char* party_order(const PartyFilter& f, bool backwards = false) {
    if (f.sort == "code") return backwards ? "ORDER BY p.code DESC " : "ORDER BY p.code ";
    return backwards ? "ORDER BY p.name COLLATE NOCASE DESC, p.id DESC "
                     : "ORDER BY p.name COLLATE NOCASE, p.id ";
}

// The ids of the parties whose name, code or phone contains the folded search text, in the
// list's order. Substring search in any letter case has no index to use: it reads the three
// short columns of each party of those types once.
std::vector<int64_t> matching_party_ids(Db& c, const PartyFilter& f, const std::string& needle) {
    std::vector<int64_t> out;
    std::string sql = "SELECT p.id, p.name, p.code, p.phone ";
    sql += kPartyFilter;
    sql += party_order(f);
    auto st = c.prepare(sql);
    st.bind_all(f.types, f.include_inactive ? 1 : 0);
    while (st.step()) {
        if (util::fold(st.text(1)).find(needle) != std::string::npos ||
            util::fold(st.text(2)).find(needle) != std::string::npos ||
            (!st.is_null(3) && util::fold(st.text(3)).find(needle) != std::string::npos))
            out.push_back(st.i64(0));
    }
    return out;
}

}  // namespace

void ensure_party_list_index(Db& c) {
    if (!storage::table_exists(c, "party")) return;
    // In the list's order (name, then id) with the two columns every list filters on, so a
    // page deep in the list, and the count, walk the index alone.
    c.exec(
        "CREATE INDEX IF NOT EXISTS ix_party_by_name ON party(name COLLATE NOCASE, id, type, "
        "active)");
    c.exec("CREATE INDEX IF NOT EXISTS ix_party_type ON party(type, active)");
    c.exec("DROP INDEX IF EXISTS ix_party_name_nocase");  // its narrower first form
}

int64_t count_parties(Db& c, const PartyFilter& f) {
    const std::string needle = util::fold(util::trim(f.q));
    if (!needle.empty()) return static_cast<int64_t>(matching_party_ids(c, f, needle).size());
    // Counted from short ranges of the (type, active) index, never party by party. The
    // letters listed, sorted and each once; only single letters are types.
    std::string letters;
    for (char t : std::string("BCS"))
        if (f.types.find(t) != std::string::npos) letters += t;
    if (letters.empty()) return 0;
    std::vector<std::string> parts;
    auto range = [&](const std::string& where) {
        parts.push_back("(SELECT COUNT(*) FROM party WHERE " + where + ")");
    };
    auto quoted = [](char t) { return std::string("'") + t + "'"; };
    const std::string sql = [&] {
        if (letters.find('C') == std::string::npos) {
            // Suppliers are few: count those listed.
            for (char t : letters)
                range("type = " + quoted(t) + (f.include_inactive ? "" : " AND active = 1"));
            return "SELECT " + util::join(parts, " + ");
        }
        // Customers are most of a shop's parties: every party less those left out, the other
        // types (the text between and around the listed letters) and, unless asked for, the
        // inactive ones; a count of the whole table reads only its pages' headers.
        std::string prev;
        for (char t : letters) {
            range(prev.empty() ? "type < " + quoted(t)
                               : "type > " + prev + " AND type < " + quoted(t));
            prev = quoted(t);
            if (!f.include_inactive) {
                range("type = " + quoted(t) + " AND active < 1");
                range("type = " + quoted(t) + " AND active > 1");
            }
        }
        range("type > " + prev);
        return "SELECT (SELECT COUNT(*) FROM party) - " + util::join(parts, " - ");
    }();
    return c.scalar_i64(sql).value_or(0);
}

std::vector<PartyListRow> list_parties(Db& c, const PartyFilter& f, int64_t limit, int64_t offset) {
    const std::string needle = util::fold(util::trim(f.q));
    offset = std::max<int64_t>(offset, 0);
    // The newest running balance is the balance (the ledger keeps the chain), found through
    // the ledger's (party, date, id) index without summing the party's history.
    const std::string cols =
        "SELECT p.id, p.code, p.name, p.type, p.phone, "
        "COALESCE((SELECT l.balance_tmt FROM ledger l WHERE l.party_id = p.id "
        "          ORDER BY l.dated_at DESC, l.id DESC LIMIT 1), 0), p.active ";
    std::vector<PartyListRow> out;
    auto read = [&](storage::Stmt& st) {
        while (st.step())
            out.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.opt_text(4), st.f64(5),
                           st.i64(6) == 1});
    };
    if (needle.empty()) {
        // A page costs the index entries walked before it, so a page in the back half of
        // the list is read from the end backwards: the last page costs what the first does.
        const int64_t total = offset > 0 && limit > 0 ? count_parties(c, f) : 0;
        const int64_t after = total - offset - limit;  // rows after the page
        const bool backwards = offset > 0 && limit > 0 && after < offset;
        if (backwards && offset >= total) return out;
        auto st = c.prepare(cols + kPartyFilter + party_order(f, backwards) + "LIMIT ?3 OFFSET ?4");
        if (backwards)
            st.bind_all(f.types, f.include_inactive ? 1 : 0, limit + std::min<int64_t>(after, 0),
                        std::max<int64_t>(after, 0));
        else
            st.bind_all(f.types, f.include_inactive ? 1 : 0, limit, offset);
        read(st);
        if (backwards) std::reverse(out.begin(), out.end());
        return out;
    }
    const auto ids = matching_party_ids(c, f, needle);
    if (offset >= static_cast<int64_t>(ids.size())) return out;
    const auto from = ids.begin() + offset;
    const auto to =
        limit < 0 || limit >= static_cast<int64_t>(ids.end() - from) ? ids.end() : from + limit;
    std::string page_ids = "[";
    for (auto it = from; it != to; ++it) {
        if (it != from) page_ids += ',';
        page_ids += std::to_string(*it);
    }
    page_ids += "]";
    auto st = c.prepare(cols + "FROM party p WHERE p.id IN (SELECT value FROM json_each(?1)) " +
                        party_order(f));
    st.bind(1, page_ids);
    read(st);
    return out;
}

std::vector<PartyListRow> list_parties(Db& c, std::string_view types, std::string_view q,
                                       bool include_inactive) {
    return list_parties(c, PartyFilter{std::string(types), std::string(q), include_inactive});
}

// The selected columns must stay in the order of Party's fields, since the result is built by
// position. A NULL credit limit is read as 0.
std::optional<Party> find_party(Db& c, int64_t id) {
    auto st = c.prepare(
        "SELECT id, code, type, name, phone, address, tax_id, email, "
        "COALESCE(credit_limit_tmt, 0) AS credit_limit_tmt, active FROM party WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return Party{st.i64(0),      st.text(1),     st.text(2),     st.text(3), st.opt_text(4),
                 st.opt_text(5), st.opt_text(6), st.opt_text(7), st.f64(8),  st.i64(9) == 1};
}

// A new party. The invariant: the party ledger and the general ledger agree from the first
// row on — an opening balance is one party-ledger row and one pair against suspense, in
// the same transaction as the party, so nothing of the party remains when any step fails.
//   1. Check everything typed, the opening date and the period lock before writing.
//   2. Insert the party, then the opening row (its running balance follows at once).
//   3. Post the row's pair exactly as a rebuild books it, keyed by the row's id, so a
//      rebuild reproduces it and deleting the party can find it.
namespace {

std::function<void(Db&)>& opening_balance_check() {
    static std::function<void(Db&)> check;
    return check;
}

}  // namespace

void install_opening_balance_check(std::function<void(Db&)> check) {
    opening_balance_check() = std::move(check);
}

int64_t create_party_in_tx(Db& c, std::optional<int64_t> user_id, const NewParty& in) {
    require_transaction(c, "create_party_in_tx");
    auto type = type_letter(in.type);
    if (!type) throw HttpError(400, "type must be C,S,B");
    const std::string name = util::trim(in.name);
    if (name.empty()) throw HttpError(400, "Name required");
    check_credit_limit(in.credit_limit_tmt);
    if (!std::isfinite(in.opening_balance_tmt))
        throw HttpError(400, "opening_balance_tmt must be a number");
    if (std::fabs(in.opening_balance_tmt) > money::kMaxAmount)
        throw HttpError(400, "opening_balance_tmt is too large");
    const bool has_opening = std::fabs(in.opening_balance_tmt) > util::kNegligibleAmount;
    std::string date;
    if (has_opening) {
        date = util::trim(in.opening_balance_date);
        if (date.empty()) date = storage::shop_today(c).iso();
        if (!util::parse_iso_date(date)) throw HttpError(400, money::kBadDocDate);
        money::assert_period_open(c, date);
    }
    std::string code = util::trim(in.code);
    if (code.empty()) code = next_party_code(c, *type);

    const int64_t id =
        insert_party(c, code, *type, name, in.phone, in.address, in.tax_id, in.credit_limit_tmt);
    storage::write_audit(c, user_id, "insert", "party", id, code + " " + name);
    if (!has_opening) return id;

    const double amount = std::fabs(in.opening_balance_tmt);
    const bool owes_shop = in.opening_balance_tmt > 0;
    const bool debit_row = customer_side(*type) == owes_shop;
    const char* note = customer_side(*type)
                           ? (owes_shop ? "Opening AR balance" : "Opening advance balance")
                           : (owes_shop ? "Opening AP balance" : "Opening prepayment balance");
    const double debit = debit_row ? amount : 0, credit = debit_row ? 0 : amount;
    const int64_t row =
        money::add_ledger_row_in_tx(c, id, date, "open_bal", 0, debit, credit, note);
    money::post_opening_balance_gl(c, row);
    if (const auto& check = opening_balance_check()) {
        try {
            check(c);
        } catch (const HttpError&) {
            throw HttpError(400, "Opening balance would not reconcile");
        }
    }
    storage::write_audit(c, user_id, "open_bal", "party", id,
                         std::string(note) + " " + util::two_decimals(amount) + " TMT");
    return id;
}

void save_party_in_tx(Db& c, std::optional<int64_t> user_id, int64_t id, const PartyEdit& in) {
    require_transaction(c, "save_party_in_tx");
    const std::string name = util::trim(in.name);
    if (name.empty()) throw HttpError(400, "Name required");
    auto type = type_letter(in.type);
    if (!type) throw HttpError(400, "type must be C, S or B");
    check_credit_limit(in.credit_limit_tmt);
    const Party p = require_party(c, id);
    if (p.code == kWalkInCode) throw HttpError(400, kWalkInReserved);

    c.run(
        "UPDATE party SET name = ?, phone = ?, address = ?, credit_limit_tmt = ?, type = ? "
        "WHERE id = ?",
        name, util::blank_to_null(in.phone), util::blank_to_null(in.address), in.credit_limit_tmt,
        std::string(1, *type), id);
    // The opening pairs and a payment's pairs depend on the side of the books the type puts
    // them on, and moving a row between the sides changes the customer-side balance every
    // later document of the party split its amount by: from the earliest row that changes
    // side, both running figures and the postings are derived again.
    const char old_type = p.type.empty() ? 'C' : p.type[0];
    auto payment_side = [](char t, const std::string& direction) {
        return t == 'C' || (t != 'S' && direction == "in");
    };
    std::optional<std::pair<std::string, int64_t>> from;
    {
        auto st = c.prepare(
            "SELECT l.dated_at, l.id, l.source_table, COALESCE(pm.direction, '') FROM ledger l "
            "LEFT JOIN payment pm ON l.source_table = 'payment' AND pm.id = l.source_id "
            "WHERE l.party_id = ? AND l.source_table IN ('open_bal', 'payment') "
            "ORDER BY l.dated_at, l.id");
        st.bind(1, id);
        while (!from && st.step()) {
            const std::string dir = st.text(3);
            const bool moves = st.text(2) == "open_bal"
                                   ? customer_side(old_type) != customer_side(*type)
                                   : payment_side(old_type, dir) != payment_side(*type, dir);
            if (moves) from.emplace(st.text(0), st.i64(1));
        }
    }
    if (from) {
        // The lock closes a prefix of the calendar: the earliest row open means all are.
        money::assert_period_open(c, from->first);
        money::repair_party_chain(c, id);
        money::replay_party_gl_from(c, id, from->first, from->second);
    }
    storage::write_audit(c, user_id, "edit", "party", id, p.code + " → " + name);
}

Party delete_party_in_tx(Db& c, std::optional<int64_t> user_id, int64_t id) {
    require_transaction(c, "delete_party_in_tx");
    const Party p = require_party(c, id);
    if (p.code == kWalkInCode) throw HttpError(400, kWalkInReserved);

    struct Ref {
        const char* sql;
        const char* label;
    };
    // The ledger count leaves out opening rows, because those are the only ledger rows this
    // function removes itself. Any other reference blocks the delete.
    static const Ref refs[] = {
        {"SELECT COUNT(*) FROM purchase WHERE supplier_id = ?", " purchase(s)"},
        {"SELECT COUNT(*) FROM sale WHERE customer_id = ?", " sale(s)"},
        {"SELECT COUNT(*) FROM payment WHERE party_id = ?", " payment(s)"},
        {"SELECT COUNT(*) FROM lot WHERE supplier_id = ?", " lot(s)"},
        {"SELECT COUNT(*) FROM ledger WHERE party_id = ? "
         "AND COALESCE(source_table, '') != 'open_bal'",
         " transaction ledger entry(ies)"},
    };
    // Collects all blocking references before refusing, so the user sees them together, such as "2
    // purchase(s), 1 lot(s)".
    std::vector<std::string> parts;
    for (const auto& r : refs) {
        const int64_t n = c.scalar_i64(r.sql, id).value_or(0);
        if (n) parts.push_back(std::to_string(n) + r.label);
    }
    if (!parts.empty())
        throw HttpError(400, "Can't delete — references exist: " + util::join(parts, ", ") +
                                 ". Delete those documents first, or deactivate this party "
                                 "instead.");

    // The general-ledger pairs are keyed by the opening rows' ids, so they have to be cleared
    // while those rows still exist. The rows then go before the party they point to.
    for (const auto& r : opening_rows(c, id)) {
        // Removing an opening balance changes the books of its date like voiding a document.
        money::assert_period_open(c, r.date);
        money::clear_gl_for(c, "open_bal", r.id);
    }
    c.run("DELETE FROM ledger WHERE party_id = ? AND source_table = 'open_bal'", id);
    // By now the opening rows are already gone within this transaction, so a refusal here relies
    // on the caller's rollback to bring them back.
    try {
        c.run("DELETE FROM party WHERE id = ?", id);
    } catch (const storage::DbError& e) {
        // A row of a later module (an order, a return) still names the party.
        if (e.is_constraint())
            throw HttpError(400,
                            "Can't delete — other records refer to this party. Deactivate this "
                            "party instead.");
        throw;
    }
    storage::write_audit(c, user_id, "delete", "party", id, p.code + " " + p.name);
    return p;
}

// The walk-in party can be switched on but not off. The present state is not compared, so setting
// the same value again still writes an audit entry.
void set_party_active_in_tx(Db& c, std::optional<int64_t> user_id, int64_t id, bool active) {
    require_transaction(c, "set_party_active_in_tx");
    const Party p = require_party(c, id);
    if (!active && p.code == kWalkInCode) throw HttpError(400, kWalkInReserved);
    c.run("UPDATE party SET active = ? WHERE id = ?", active ? 1 : 0, id);
    storage::write_audit(c, user_id, active ? "reactivate" : "deactivate", "party", id, p.code);
}

// Checks and trims the quick-add form without touching the database, so it can run before a
// transaction is opened.
QuickParty check_quick_party(const QuickPartyInput& in) {
    auto type = parse_party_type(in.type);
    if (!type) throw HttpError(400, "type must be C, S or B");
    QuickParty out;
    out.type = *type;
    out.code = util::trim(in.code);
    out.name = util::trim(in.name);
    if (out.name.empty()) throw HttpError(400, "name required");
    // Lengths are counted in characters, not bytes, so a name of 200 Cyrillic letters still fits.
    if (util::utf8_length(out.name) > 200 || util::utf8_length(out.code) > 64)
        throw HttpError(400, "party fields are too long");
    // A non-zero financial field is refused rather than dropped, so the user is not left thinking
    // that a balance or limit was saved.
    if (!zero_like(in.opening_balance_tmt) || !zero_like(in.opening_balance_date) ||
        !zero_like(in.credit_limit_tmt))
        throw HttpError(400, "financial fields are not accepted by quick-add");
    out.phone = util::trim(in.phone);
    out.address = util::trim(in.address);
    return out;
}

// Expects the result of check_quick_party, as type and name are not checked again; phone and
// address lengths are checked only here. The party gets a credit limit of 0 and no opening row, so
// nothing is posted and no period check is needed.
CreatedParty quick_add_party_in_tx(Db& c, std::optional<int64_t> user_id, const QuickParty& in) {
    require_transaction(c, "quick_add_party_in_tx");
    if (util::utf8_length(in.phone) > 80 || util::utf8_length(in.address) > 500)
        throw HttpError(400, "party fields are too long");
    const std::string code = in.code.empty() ? next_party_code(c, in.type) : in.code;
    const int64_t id = insert_party(c, code, in.type, in.name, in.phone, in.address, "", 0);
    storage::write_audit(c, user_id, "party_create_api", "party", id,
                         std::string(1, in.type) + " " + code);
    return {id, code, in.type, in.name};
}

// Lists purchases of every status, newest first, with the id deciding between equal dates. The
// open amount is total less paid, so 120 with 50 paid shows 70, and the last field is 0 because a
// purchase has no cost of goods sold.
std::vector<PartyDocument> party_purchases(Db& c, int64_t party_id) {
    std::vector<PartyDocument> out;
    auto st = c.prepare(
        "SELECT id, doc_no, doc_date, COALESCE(status, ''), COALESCE(total_tmt, 0), "
        "COALESCE(paid_tmt, 0) FROM purchase WHERE supplier_id = ? "
        "ORDER BY doc_date DESC, id DESC");
    st.bind(1, party_id);
    while (st.step())
        out.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.f64(4), st.f64(5),
                       st.f64(4) - st.f64(5), 0});
    return out;
}

// Unlike party_purchases, leaves out sales that are not posted and fills the last field with the
// cost of goods sold.
std::vector<PartyDocument> party_sales(Db& c, int64_t party_id) {
    std::vector<PartyDocument> out;
    auto st = c.prepare(
        "SELECT id, doc_no, doc_date, status, COALESCE(total_tmt, 0), COALESCE(paid_tmt, 0), "
        "COALESCE(cogs_tmt, 0) FROM sale WHERE customer_id = ? AND status = 'posted' "
        "ORDER BY doc_date DESC, id DESC");
    st.bind(1, party_id);
    while (st.step())
        out.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.f64(4), st.f64(5),
                       st.f64(4) - st.f64(5), st.f64(6)});
    return out;
}

}  // namespace qm::trade
