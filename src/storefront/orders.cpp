/*
 * Stores guest orders and moves them through their life. An order is a guest_order row joined to a
 * menu_check that carries its lines and total, and both are written in one transaction. It starts
 * as awaiting and is then accepted, rejected or expired; an accepted order moves on through its
 * fulfillment stages, while rejection and expiry void the check. What a guest sees is derived from
 * both rows at reading time, so closing or voiding the check changes the public status without
 * touching the order. Overdue orders are expired by the calls that read or decide orders, so those
 * run the expiry batch first.
 */
#include "storefront/orders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "fnb/checks.h"
#include "fnb/listing.h"
#include "fnb/menu_stock.h"
#include "storage/connection.h"
#include "storefront/guest.h"
#include "storefront/settings.h"
#include "util/crypto.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;
using storage::Db;

namespace {

constexpr size_t kMaxLines = 40;
constexpr size_t kMaxModifiers = 30;
// Per line, not per item: the same item may appear on several lines. Together with kMaxLines one
// order holds at most 40 x 20 = 800 units.
constexpr double kMaxQty = 20;

// Never returns, which the code below relies on: after a refused test an optional is dereferenced
// without another check.
[[noreturn]] void refuse(int status, const char* code) {
    refuse_code(status, code);
}

std::string root_of(OrderChannel ch, std::string_view slug) {
    return ch == OrderChannel::qr_menu ? qr_menu_root(slug) : storefront_root(slug);
}

// Lower case only, so the text must have gone through lower_token() first.
bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
}

// The one canonical spelling of a token. Stored hashes are made from it, so changing it would make
// existing orders impossible to find.
std::string lower_token(std::string_view token) {
    return util::to_lower_ascii(util::trim(token));
}

// A JSON value as a number the way a form would read it: a number, or text holding one.
// Booleans, lists and objects are no number.
std::optional<double> as_number(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string t = util::trim(v.get<std::string>());
        // strtod() reads nothing from an empty text and leaves end on its terminator, so without
        // this test blank text would pass as 0.
        if (t.empty()) return std::nullopt;
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        // The whole text must be used up: "2.0" gives 2, "2x" is no number. strtod() also takes
        // "inf" and "nan", which is why callers test std::isfinite() before they convert.
        if (end && *end == '\0') return d;
    }
    return std::nullopt;
}

// One accepted cart line. The request supplies only the ids and the quantity; retail and priced
// come from the database, so a price sent by the client has no effect.
struct CartEntry {
    int64_t item_id = 0;
    int qty = 1;
    double retail = 0;
    fnb::PricedLine priced;
};

// Turns the request's lines into priced entries or refuses the whole cart at the first bad line.
// Lines with the same item stay separate. It runs inside the caller's write transaction, so the
// listing and prices it reads cannot change before the order is inserted.
std::vector<CartEntry> read_cart(Db& c, const json& lines) {
    std::vector<CartEntry> out;
    for (const auto& line : lines) {
        if (!line.is_object()) refuse(400, "invalid_cart");
        const auto item = line.contains("item_id") ? as_number(line["item_id"]) : std::nullopt;
        if (!item) refuse(400, "invalid_cart");
        // A missing or null qty means 1. "3" as text gives 3 and true is an invalid cart, while
        // 2.5, 0 and 21 are read as numbers and then refused as invalid_quantity.
        std::optional<double> qty = 1.0;
        if (line.contains("qty") && !line["qty"].is_null()) qty = as_number(line["qty"]);
        if (!qty) refuse(400, "invalid_cart");
        if (!std::isfinite(*qty) || std::floor(*qty) != *qty || *qty < 1 || *qty > kMaxQty)
            refuse(400, "invalid_quantity");
        std::vector<int64_t> mods;
        // Missing or null means no modifiers. Unlike item_id and qty, these ids must be real JSON
        // integers, so "7" as text refuses the cart.
        if (auto m = line.find("modifier_ids"); m != line.end() && !m->is_null()) {
            if (!m->is_array() || m->size() > kMaxModifiers) refuse(400, "invalid_cart");
            for (const auto& id : *m) {
                if (!id.is_number_integer()) refuse(400, "invalid_cart");
                mods.push_back(id.get<int64_t>());
            }
        }
        CartEntry e;
        // 9e15 lies just below 2^53 (about 9.007e15), up to which a double holds every whole
        // number exactly, so the cast below neither overflows nor changes the id. A number that
        // cannot be an id, such as 12.5 or -1, is reported like an item that is not on the menu.
        if (!std::isfinite(*item) || std::floor(*item) != *item || *item < 1 || *item > 9e15)
            refuse(400, "item_unavailable");
        e.item_id = static_cast<int64_t>(*item);
        e.qty = static_cast<int>(*qty);
        if (!fnb::menu_item_is_listed(c, e.item_id, "guest")) refuse(400, "item_unavailable");
        {
            // An item without a price counts as 0. This is the price before modifiers; it is
            // stored next to the computed one.
            auto st = c.prepare("SELECT COALESCE(retail_tmt, 0) FROM item WHERE id = ?");
            st.bind(1, e.item_id);
            if (st.step()) e.retail = st.f64(0);
        }
        e.priced = fnb::price_and_validate_modifiers(c, e.item_id, mods);
        out.push_back(std::move(e));
    }
    return out;
}

// Voids an order's check and logs the amount lost. The total is taken before the status changes.
// The log row is written even if the update matches no check, so callers must already know the
// check is open and must run this in their own write transaction. An empty user stands for an
// automatic void and is stored as NULL.
void log_check_void(Db& c, int64_t check_id, const char* reason, std::optional<int64_t> user) {
    const double amount = fnb::check_totals(c, check_id).total_tmt;
    c.run("UPDATE menu_check SET status = 'voided' WHERE id = ? AND status = 'open'", check_id);
    c.run(
        "INSERT INTO void_comp_log(action, target_table, target_id, reason_code, authorized_by, "
        "amount_tmt) VALUES('void', 'menu_check', ?, ?, ?, ?)",
        check_id, reason, user, amount);
}

// The public status of an order, from its row and its check.
std::string public_status(const std::string& base, const std::optional<std::string>& resolution,
                          const std::optional<std::string>& stage, const std::string& check) {
    // A resolution code outranks everything else, so an expired order, stored as rejected with the
    // code expired, reads expired.
    if (resolution) return *resolution;
    // Rejecting an order also voids its check. Without this test a rejected order would read
    // cancelled, the word meant for an order whose check was voided some other way.
    if (base != "rejected") {
        // The check outranks the stage: an accepted order at stage ready whose check is closed
        // reads completed. With an open check it reads ready, or accepted while no stage is set.
        if (check == "closed") return "completed";
        if (check == "voided") return "cancelled";
        if (base == "accepted" && stage) return *stage;
    }
    return base;
}

// What the decisions below need from an order and its check. mode is service_mode, with
// fulfillment_type as a fallback for rows without one.
struct OrderRow {
    int64_t id = 0, check_id = 0;
    std::string status, check_status, mode;
    std::optional<std::string> resolution, stage;
    std::optional<int64_t> table_id;
};
// Callers load the row inside their write transaction, so the state they test is still the state
// they update.
OrderRow require_order(Db& c, int64_t order_id) {
    auto st = c.prepare(
        "SELECT g.id, g.check_id, g.status, m.status, COALESCE(g.service_mode, "
        "g.fulfillment_type), g.resolution_code, g.fulfillment_stage, g.requested_table_id "
        "FROM guest_order g JOIN menu_check m ON m.id = g.check_id WHERE g.id = ?");
    st.bind(1, order_id);
    if (!st.step()) throw HttpError(404, "guest order not found");
    return {st.i64(0),  st.i64(1),      st.text(2),     st.text(3),
            st.text(4), st.opt_text(5), st.opt_text(6), st.opt_i64(7)};
}

// Empty when the table is missing, switched off or in an area that is switched off, so one test
// covers all of these.
std::optional<std::string> active_table_label(Db& c, int64_t table_id) {
    return c.scalar_text(
        "SELECT t.label FROM fnb_table t JOIN fnb_area a ON a.id = t.area_id AND a.active = 1 "
        "WHERE t.id = ? AND t.active = 1",
        table_id);
}

}  // namespace

// These words are stored in guest_order.order_channel and compared on every lookup, so changing
// one would cut existing orders off from their channel.
const char* channel_name(OrderChannel ch) {
    return ch == OrderChannel::qr_menu ? "qr_menu" : "guest";
}

// Accepts only the text form of a version 4 UUID: 36 characters, dashes at offsets 8, 13, 18 and
// 23, the version digit 4 at offset 14 and a variant digit from 8 to b at offset 19. The order row
// keeps only the SHA-256 of the token, so an order is found by hashing the token presented and
// cannot be listed with its link.
std::optional<std::string> guest_token_hash(std::string_view token) {
    const std::string t = lower_token(token);
    if (t.size() != 36) return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !is_hex(t[i])) return std::nullopt;
    }
    if (t[14] != '4') return std::nullopt;
    if (t[19] != '8' && t[19] != '9' && t[19] != 'a' && t[19] != 'b') return std::nullopt;
    return util::to_hex(util::sha256(t));
}

// A missing field, a null and a number all give an empty text, so callers test only for emptiness.
// Text over the limit is cut, not refused.
std::string guest_text(const json& value, size_t limit) {
    if (!value.is_string()) return {};
    return util::utf8_prefix(util::trim(value.get<std::string>()), limit);
}

// Padded to at least five digits and never cut: 7 gives G-00007 and 123456 gives G-123456.
std::string guest_order_ref(int64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "G-%05lld", static_cast<long long>(id));
    return buf;
}

// Falls back to 30 when the setting is missing, not a number or outside 5 to 1440 minutes (one
// day). The fraction is dropped before the range test: 45.9 gives 45, while 4.9 becomes 4 and so
// gives 30.
int guest_order_awaiting_timeout_minutes(Db& c) {
    const auto raw = c.scalar_text(
        "SELECT value FROM app_setting WHERE key = 'guest_order_awaiting_timeout_minutes'");
    if (!raw) return 30;
    const std::string t = util::trim(*raw);
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (t.empty() || !end || *end != '\0' || !std::isfinite(d)) return 30;
    const double whole = std::trunc(d);
    return whole < 5 || whole > 1440 ? 30 : static_cast<int>(whole);
}

// Rejects overdue awaiting orders, oldest first, and returns how many it changed. One call handles
// at most 100; a larger backlog waits for the following calls.
int expire_awaiting_guest_orders(Db& c, int limit) {
    limit = std::clamp(limit, 1, 100);
    // SQLite computes the cutoff as UTC text, and the query compares it as text, so submitted_at
    // has to keep the form datetime() writes. With 30 minutes at 12:00:00 the cutoff is 11:30:00,
    // and an order submitted at exactly 11:30:00 is already overdue.
    const std::string cutoff =
        c.scalar_text("SELECT datetime('now', ?)",
                      "-" + std::to_string(guest_order_awaiting_timeout_minutes(c)) + " minutes")
            .value_or("");
    // Shared by the quick probe and the batch so that both mean the same orders. The open check is
    // part of the condition: an order whose check is already closed or voided is left alone.
    static constexpr const char* kOverdue =
        " FROM guest_order g JOIN menu_check m ON m.id = g.check_id AND m.status = 'open' "
        "WHERE g.status = 'awaiting' AND g.resolution_code IS NULL AND g.submitted_at <= ? ";
    // The common case (nothing overdue) is one read and never asks for the write lock.
    if (!c.scalar_i64(std::string("SELECT 1") + kOverdue + "LIMIT 1", cutoff)) return 0;
    // On its own the batch takes the write lock before its first read (BEGIN IMMEDIATE): a
    // bare savepoint would start as a read and fail to upgrade while other requests write.
    storage::WriteUnit unit(c, "quillmar_guest_order_expiry");
    // The ids are collected first and the statement is finished before the updates, which change
    // the very columns it filters on.
    std::vector<std::pair<int64_t, int64_t>> due;
    {
        auto st = c.prepare(std::string("SELECT g.id, g.check_id") + kOverdue +
                            "ORDER BY g.submitted_at, g.id LIMIT ?");
        st.bind_all(cutoff, limit);
        while (st.step())
            due.emplace_back(st.i64(0), st.i64(1));
    }
    int n = 0;
    for (const auto& [id, check] : due) {
        // Repeats the awaiting condition, so an order that was decided in the meantime is not
        // overwritten.
        c.run(
            "UPDATE guest_order SET status = 'rejected', rejected_at = datetime('now'), "
            "resolved_at = datetime('now'), resolution_code = 'expired' "
            "WHERE id = ? AND status = 'awaiting' AND resolution_code IS NULL",
            id);
        // Must directly follow the update, since changes() reports on the latest statement. With
        // no row changed, the check must not be voided either.
        if (c.changes() == 0) continue;
        log_check_void(c, check, "remote_order_expired", std::nullopt);
        storage::write_audit(c, std::nullopt, "guest_order_expire", "guest_order", id);
        ++n;
    }
    unit.commit();
    return n;
}

// Checks and cleans the fields before taking the write lock, then does everything else in one
// transaction: find an earlier order with the same token, test the shop's settings, free overdue
// orders, price the cart, test availability and insert. A refusal at any point before the commit
// leaves no partial order.
PlacedOrder create_guest_order(Db& c, const NewOrder& in) {
    const bool qr = in.channel == OrderChannel::qr_menu;
    const json body = json::parse(in.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) refuse(400, "invalid_order");
    // Returns a reference to the member, or to one static null if it is missing. raw_lat, raw_lon
    // and lines below keep such references, so body must stay unchanged until the function ends.
    const auto member = [&body](const char* name) -> const json& {
        static const json none;
        auto it = body.find(name);
        return it == body.end() ? none : *it;
    };
    PlacedOrder out;
    // Any text in this member marks the request as a trap. It returns before the database is used,
    // with only trap set; the caller must test that before reading other fields.
    if (!guest_text(member("website"), 200).empty()) {
        out.trap = true;
        return out;
    }
    // The client chooses the token and sends the same one again when it retries, which lets the
    // lookup below recognize the order.
    const std::string token_text = guest_text(member("order_token"), 100);
    const auto hash = guest_token_hash(token_text);
    if (!hash) refuse(400, "invalid_order_token");
    out.token = lower_token(token_text);

    std::string name = guest_text(member("customer_name"), 80);
    std::string phone = guest_text(member("phone"), 40);
    // A QR order is dine_in whatever the body says. On the storefront an empty or missing value
    // means pickup, and any other word is tested further down.
    std::string mode = qr ? "dine_in" : guest_text(member("fulfillment_type"), 20);
    if (mode.empty()) mode = "pickup";
    std::string address = guest_text(member("delivery_address"), 300);
    const json& raw_lat = member("delivery_latitude");
    const json& raw_lon = member("delivery_longitude");
    const json& lines = member("lines");
    // For a signed-in guest the account's phone replaces the one in the body, even if it is empty,
    // and then has to pass the same length test. The name is replaced only if the account has one.
    if (in.account) {
        if (!in.account->display_name.empty())
            name = util::utf8_prefix(in.account->display_name, 80);
        phone = in.account->phone;
    }
    int64_t table_id = 0;
    if (qr) {
        const json& t = member("table_id");
        // The table id may be a number or text holding one: 4 and "4" both name table 4, while 4.5
        // and 0 are refused.
        const auto v = t.is_boolean() ? std::nullopt : as_number(t);
        if (!v || !std::isfinite(*v) || std::floor(*v) != *v || *v < 1 || *v > 9e15)
            refuse(400, "table_required");
        table_id = static_cast<int64_t>(*v);
    }

    // The token lookup and the insert share this write transaction. Two simultaneous requests with
    // one token therefore run one after the other, and the second finds the first one's order.
    storage::WriteTx tx(c);
    {
        auto st =
            c.prepare("SELECT id, order_channel FROM guest_order WHERE public_token_hash = ?");
        st.bind(1, *hash);
        // Comes before the settings, table and cart tests on purpose: a guest whose first answer
        // got lost still receives the order, even if the shop has stopped accepting orders or the
        // item has sold out since.
        if (st.step()) {
            const std::string ch = st.opt_text(1).value_or("guest");
            // A token belongs to the channel it was first used on; the other channel gets a
            // conflict instead of somebody's order.
            if (ch != channel_name(in.channel)) refuse(409, "order_token_conflict");
            out.retry = true;
            out.id = st.i64(0);
            out.order_ref = guest_order_ref(out.id);
            out.status_url =
                root_of(ch == "qr_menu" ? OrderChannel::qr_menu : OrderChannel::guest, in.slug) +
                "/orders/" + out.token;
            st.reset();
            tx.commit();
            return out;
        }
    }
    const json settings = guest_settings(c);
    if (!settings.value("enabled", false)) throw HttpError(404, "Quillmar Guest is not enabled");
    if (!qr) {
        if (name.empty()) refuse(400, "customer_name_required");
        if (util::utf8_length(phone) < 5) refuse(400, "phone_required");
    }
    if (qr ? mode != "dine_in" : (mode != "pickup" && mode != "delivery"))
        refuse(400, "bad_fulfillment");
    if (!lines.is_array() || lines.empty() || lines.size() > kMaxLines) refuse(400, "invalid_cart");
    if (!settings.value("accepting_orders", false)) refuse(409, "orders_closed");
    // Both stay empty unless the order is a delivery, and are then stored as NULL.
    std::optional<double> lat, lon;
    if (mode == "delivery") {
        if (!settings.value("delivery_enabled", false)) refuse(400, "delivery_unavailable");
        if (util::utf8_length(address) < 5) refuse(400, "address_required");
        // guest_coordinate() reports a bad value with SettingError, which is turned into the JSON
        // code the page can translate.
        try {
            lat = guest_coordinate(raw_lat, true);
            lon = guest_coordinate(raw_lon, false);
        } catch (const SettingError&) {
            refuse(400, "delivery_location_required");
        }
        if (!guest_delivery_location_in_zone(settings, *lat, *lon))
            refuse(409, "delivery_out_of_zone");
    } else {
        // An address sent along with a pickup or table order is dropped, not stored.
        address.clear();
    }
    std::string table_label;
    if (qr) {
        const auto label = active_table_label(c, table_id);
        if (!label) refuse(409, "table_unavailable");
        table_label = *label;
        // The name and phone are optional at a table: the table's label stands in for a missing
        // name, and a phone that is too short is cleared, where the storefront would refuse the
        // order.
        if (name.empty()) name = table_label;
        if (util::utf8_length(phone) < 5) phone.clear();
    }
    // Runs before the count and the availability test, so overdue orders it expires no longer
    // count as this address's open ones.
    expire_awaiting_guest_orders(c);
    // One address cannot hold the shop's stock with a pile of orders nobody will collect.
    if (!in.client_orders.empty()) {
        // The ids travel as one JSON array in one parameter, which json_each() unfolds into rows.
        // Ids of decided orders match nothing here, so remembered old orders do not use up the
        // allowance.
        json ids = in.client_orders;
        const auto open = c.scalar_i64(
            "SELECT COUNT(*) FROM guest_order WHERE id IN (SELECT value FROM json_each(?)) "
            "AND status = 'awaiting' AND resolution_code IS NULL",
            ids.dump());
        if (open.value_or(0) >= static_cast<int64_t>(kMaxOpenOrdersPerClient))
            refuse(429, "too_many_open_orders");
    }
    const std::vector<CartEntry> cart = read_cart(c, lines);
    std::vector<fnb::CartLine> wanted;
    // Takes the modifier ids from the priced snapshots rather than from the request, so the
    // availability test sees exactly the modifiers that will be stored.
    for (const auto& e : cart)
        wanted.push_back({e.item_id, static_cast<double>(e.qty), [&e] {
                              std::vector<int64_t> ids;
                              for (const auto& s : e.priced.snapshots)
                                  ids.push_back(s.modifier_id);
                              return ids;
                          }()});
    // Gets the whole cart in one call. The answer names the item, so the page can tell which one
    // to change.
    if (const auto short_item = fnb::guest_cart_unavailable_item(c, wanted))
        fnb::refuse_json(409, {{"code", "item_unavailable"}, {"item_id", *short_item}});

    // A delivery is a takeaway check as well; the difference is kept on the order row. The
    // requested table appears only as a label for now: table_id is left out and set when staff
    // accept the order, so an awaiting order does not occupy the table. opened_by is NULL because
    // no member of staff opened it.
    c.run("INSERT INTO menu_check(label, order_type, table_label, opened_by) VALUES(?, ?, ?, NULL)",
          name, qr ? "dine_in" : "takeaway",
          qr ? std::optional<std::string>(table_label) : std::nullopt);
    const int64_t check_id = c.last_insert_id();
    // fulfillment_type receives only delivery or pickup, so a table order is stored there as
    // pickup and service_mode holds the real dine_in. Readers therefore take service_mode first.
    c.run(
        "INSERT INTO guest_order(check_id, public_token_hash, fulfillment_type, service_mode, "
        "order_channel, requested_table_id, customer_name, phone, delivery_address, "
        "delivery_latitude, delivery_longitude, guest_customer_id) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        check_id, *hash, mode == "delivery" ? "delivery" : "pickup", mode, channel_name(in.channel),
        qr ? std::optional<int64_t>(table_id) : std::nullopt, name, phone,
        util::blank_to_null(address), lat, lon,
        in.account ? std::optional<std::string>(in.account->id) : std::nullopt);
    // Read before the lines are inserted, since each insert replaces the last id.
    out.id = c.last_insert_id();
    // Prices and modifier labels are copied into the rows, so a later change to the menu does not
    // alter what this guest ordered.
    for (const auto& e : cart) {
        c.run(
            "INSERT INTO check_line(check_id, item_id, qty, base_unit_price_tmt, "
            "computed_unit_price_tmt, notes) VALUES(?, ?, ?, ?, ?, NULL)",
            check_id, e.item_id, static_cast<double>(e.qty), e.retail, e.priced.unit_price);
        const int64_t line_id = c.last_insert_id();
        for (const auto& s : e.priced.snapshots)
            c.run(
                "INSERT INTO check_line_modifier(check_line_id, modifier_id, label_snapshot, "
                "price_delta_tmt, pricing_mode_snapshot) VALUES(?, ?, ?, ?, ?)",
                line_id, s.modifier_id, s.label, s.price_tmt, s.pricing_mode);
    }
    storage::write_audit(
        c, std::nullopt, "guest_order_create", "guest_order", out.id,
        std::string(channel_name(in.channel)) + ":" + (mode == "delivery" ? "delivery" : "pickup"));
    tx.commit();
    out.order_ref = guest_order_ref(out.id);
    out.status_url = root_of(in.channel, in.slug) + "/orders/" + out.token;
    return out;
}

// Finds just the channel, for the status route to test a token before it spends that order's
// polling limit. A row without a channel counts as guest.
std::optional<OrderChannel> guest_order_channel(Db& c, std::string_view token) {
    const auto hash = guest_token_hash(token);
    if (!hash) return std::nullopt;
    auto ch = c.prepare(
        "SELECT COALESCE(order_channel, 'guest') FROM guest_order "
        "WHERE public_token_hash = ?");
    ch.bind(1, *hash);
    if (!ch.step()) return std::nullopt;
    return ch.text(0) == "qr_menu" ? OrderChannel::qr_menu : OrderChannel::guest;
}

// Returns the public view of one order, without its name, phone or address. Empty for a malformed
// or unknown token and for an order of another channel when one is asked for, so the caller cannot
// mix these cases up in its answer.
std::optional<json> guest_status_payload(Db& c, std::string_view token,
                                         std::optional<OrderChannel> only) {
    const auto hash = guest_token_hash(token);
    if (!hash) return std::nullopt;
    // The order row and the check total below are separate queries; the transaction makes both see
    // the same state.
    storage::ReadTx read(c);
    auto st = c.prepare(
        "SELECT g.id, g.status, g.resolution_code, g.fulfillment_stage, "
        "COALESCE(g.service_mode, g.fulfillment_type), COALESCE(g.order_channel, 'guest'), "
        "t.label, g.submitted_at, m.status, g.check_id FROM guest_order g "
        "JOIN menu_check m ON m.id = g.check_id "
        "LEFT JOIN fnb_table t ON t.id = g.requested_table_id WHERE g.public_token_hash = ?");
    st.bind(1, *hash);
    if (!st.step()) return std::nullopt;
    if (only && st.text(5) != channel_name(*only)) return std::nullopt;
    const auto label = st.opt_text(6);
    json out = {{"order_ref", guest_order_ref(st.i64(0))},
                {"status", public_status(st.text(1), st.opt_text(2), st.opt_text(3), st.text(8))},
                {"fulfillment_type", st.text(4)},
                {"table_label", label ? json(*label) : json(nullptr)},
                {"submitted_at", st.text(7)},
                {"total_tmt", util::round_cents(fnb::check_totals(c, st.i64(9)).total_tmt)}};
    return out;
}

// Builds the till's list with three queries, however many orders there are: the orders, then all
// their lines, then all their modifiers, joined in memory through by_check and line_of.
json guest_order_queue(Db& c, std::string_view status) {
    const char* where = nullptr;
    if (status == "awaiting") where = "g.status = 'awaiting' AND g.resolution_code IS NULL";
    if (status == "accepted") where = "g.status = 'accepted' AND g.resolution_code IS NULL";
    // Expired orders are also stored as rejected and differ only by their code, so this filter
    // keeps them out and the two lists do not overlap.
    if (status == "rejected") where = "g.status = 'rejected' AND g.resolution_code IS NULL";
    if (status == "expired") where = "g.status = 'rejected' AND g.resolution_code = 'expired'";
    // The SQL below is put together from the fixed conditions above; the status text itself never
    // enters it.
    if (!where) refuse(400, "bad_guest_order_status");
    // The batch may write, so it has to finish before the read transaction opens.
    expire_awaiting_guest_orders(c);
    storage::ReadTx read(c);
    json orders = json::array();
    json check_ids = json::array();
    std::map<int64_t, size_t> by_check;
    {
        // Newest first: the queue is what staff act on now, and a shop's 101st order must
        // still be shown.
        auto st = c.prepare(
            std::string("SELECT g.id, g.check_id, COALESCE(g.service_mode, "
                        "g.fulfillment_type), COALESCE(g.order_channel, 'guest'), "
                        "g.requested_table_id, t.label, a.name, g.customer_name, g.phone, "
                        "g.delivery_address, g.delivery_latitude, g.delivery_longitude, "
                        "g.fulfillment_stage, COALESCE(g.resolution_code, g.status), "
                        "g.submitted_at FROM guest_order g "
                        "LEFT JOIN fnb_table t ON t.id = g.requested_table_id "
                        "LEFT JOIN fnb_area a ON a.id = t.area_id WHERE ") +
            where + " ORDER BY g.submitted_at DESC, g.id DESC LIMIT 100");
        const auto opt = [&st](int i, bool real) -> json {
            if (st.is_null(i)) return nullptr;
            return real ? json(st.f64(i)) : json(st.text(i));
        };
        while (st.step()) {
            const int64_t id = st.i64(0), check = st.i64(1);
            // Takes the index before the push, so it points at the order added just below.
            by_check[check] = orders.size();
            check_ids.push_back(check);
            orders.push_back(
                {{"id", id},
                 {"check_id", check},
                 {"order_ref", guest_order_ref(id)},
                 {"fulfillment_type", st.text(2)},
                 {"order_channel", st.text(3)},
                 {"requested_table_id", st.is_null(4) ? json(nullptr) : json(st.i64(4))},
                 {"table_label", opt(5, false)},
                 {"area_name", opt(6, false)},
                 {"customer_name", st.text(7)},
                 {"phone", st.text(8)},
                 {"delivery_address", opt(9, false)},
                 {"delivery_latitude", opt(10, true)},
                 {"delivery_longitude", opt(11, true)},
                 {"fulfillment_stage", opt(12, false)},
                 {"status", st.text(13)},
                 {"submitted_at", st.text(14)},
                 {"n_lines", 0},
                 {"lines", json::array()},
                 {"total_tmt", 0.0}});
        }
    }
    // With no orders there are no checks to look up, so both further queries are skipped.
    if (orders.empty()) return {{"orders", orders}};
    const std::string ids = check_ids.dump();
    std::map<int64_t, std::pair<size_t, size_t>> line_of;  // line id → (order, line)
    {
        auto st = c.prepare(
            "SELECT l.id, l.check_id, l.qty, i.name, COALESCE(l.computed_unit_price_tmt, 0) "
            "FROM check_line l JOIN item i ON i.id = l.item_id "
            "WHERE l.check_id IN (SELECT value FROM json_each(?)) AND COALESCE(l.voided, 0) = 0 "
            "ORDER BY l.check_id, l.id");
        st.bind(1, ids);
        while (st.step()) {
            // at() finds every check here, because the query is limited to the ids collected
            // above.
            const size_t k = by_check.at(st.i64(1));
            json& o = orders[k];
            const double qty = st.f64(2), unit = st.f64(4);
            // Remembers where the line will be before it is added: the second line of the first
            // order gets {0, 1}. Voided lines are filtered out, so they count neither in n_lines
            // nor in the total.
            line_of[st.i64(0)] = {k, o["lines"].size()};
            o["lines"].push_back({{"qty", qty},
                                  {"item_name", st.text(3)},
                                  {"modifier_labels", json::array()},
                                  {"line_total_tmt", util::round_cents(qty * unit)}});
            o["n_lines"] = o["n_lines"].get<int64_t>() + 1;
            // Adds the rounded line amounts, so the total matches the sum of the lines shown. Two
            // at 3.25 and one at 1.50 give 6.50 + 1.50 = 8.00.
            o["total_tmt"] = o["total_tmt"].get<double>() + util::round_cents(qty * unit);
        }
    }
    {
        auto st = c.prepare(
            "SELECT m.check_line_id, m.label_snapshot FROM check_line_modifier m "
            "JOIN check_line l ON l.id = m.check_line_id "
            "WHERE l.check_id IN (SELECT value FROM json_each(?)) AND COALESCE(l.voided, 0) = 0 "
            "ORDER BY m.id");
        st.bind(1, ids);
        while (st.step())
            if (auto it = line_of.find(st.i64(0)); it != line_of.end())
                orders[it->second.first]["lines"][it->second.second]["modifier_labels"].push_back(
                    st.text(1));
    }
    // Sums of doubles drift, as 0.1 + 0.2 gives 0.30000000000000004, so the finished total is
    // rounded once more.
    for (auto& o : orders)
        o["total_tmt"] = util::round_cents(o["total_tmt"].get<double>());
    return {{"orders", orders}};
}

// Accepts an awaiting order and returns the id of its check, which stays the same check from
// placing to payment. For a table order this is also the moment the check takes the table.
int64_t accept_guest_order(Db& c, int64_t user, int64_t order_id) {
    // Commits on its own before the decision starts, so a refusal below does not undo the expiry.
    // An order that this call expires is then refused as already decided.
    expire_awaiting_guest_orders(c);
    storage::WriteTx tx(c);
    const OrderRow o = require_order(c, order_id);
    if (o.status != "awaiting" || o.resolution || o.check_status != "open")
        refuse(409, "guest_order_decided");
    // The table is tested again because it may have been switched off, or taken by another check,
    // since the guest ordered. The order's own check is excluded from the search. The label is
    // refreshed too, in case the table was renamed.
    if (o.mode == "dine_in" && o.table_id) {
        const auto label = active_table_label(c, *o.table_id);
        if (!label) refuse(409, "table_unavailable");
        if (c.scalar_i64("SELECT 1 FROM menu_check WHERE table_id = ? AND status = 'open' "
                         "AND id <> ? LIMIT 1",
                         *o.table_id, o.check_id))
            refuse(409, "table_occupied");
        try {
            c.run("UPDATE menu_check SET table_id = ?, table_label = ? WHERE id = ?", *o.table_id,
                  *label, o.check_id);
        } catch (const storage::DbError& e) {
            // A constraint on the check can still refuse the table; staff then get the same answer
            // as from the search above. Other database errors are passed on.
            if (e.is_constraint()) refuse(409, "table_occupied");
            throw;
        }
    }
    c.run(
        "UPDATE guest_order SET status = 'accepted', accepted_at = datetime('now'), "
        "accepted_by = ? WHERE id = ? AND status = 'awaiting'",
        user, order_id);
    storage::write_audit(c, user, "fnb_guest_order_accept", "guest_order", order_id);
    tx.commit();
    return o.check_id;
}

// Moves an accepted order forward. It does not run the expiry batch, which touches only awaiting
// orders.
void stage_guest_order(Db& c, int64_t user, int64_t order_id, const std::string& stage) {
    storage::WriteTx tx(c);
    const OrderRow o = require_order(c, order_id);
    if (o.status != "accepted" || o.check_status != "open") refuse(409, "guest_order_not_active");
    const std::string current = o.stage.value_or("accepted");
    // A repeated request, such as a double tap, succeeds without a new timestamp or audit entry.
    if (current == stage) {
        tx.commit();
        return;
    }
    // Stages only move forward. Accepted may skip straight to ready, but preparing to dispatched
    // is refused, and so is dispatching anything other than a delivery. Dispatched is the last
    // stage; after it only the check changes the public status.
    const bool allowed = (current == "accepted" && (stage == "preparing" || stage == "ready")) ||
                         (current == "preparing" && stage == "ready") ||
                         (current == "ready" && stage == "dispatched" && o.mode == "delivery");
    if (!allowed) refuse(409, "invalid_order_stage_transition");
    c.run(
        "UPDATE guest_order SET fulfillment_stage = ?, stage_updated_at = datetime('now'), "
        "stage_updated_by = ? WHERE id = ?",
        stage, user, order_id);
    storage::write_audit(c, user, "fnb_guest_order_stage", "guest_order", order_id, stage);
    tx.commit();
}

// Rejects an awaiting order and voids its check in one transaction, so an order is never left
// rejected with its check still open. As in accept_guest_order(), the expiry batch commits first.
void reject_guest_order(Db& c, int64_t user, int64_t order_id) {
    expire_awaiting_guest_orders(c);
    storage::WriteTx tx(c);
    const OrderRow o = require_order(c, order_id);
    if (o.status != "awaiting" || o.resolution || o.check_status != "open")
        refuse(409, "guest_order_decided");
    // Leaves resolution_code unset, which is what separates a rejection by staff from an expiry in
    // the queue filters and in public_status().
    c.run(
        "UPDATE guest_order SET status = 'rejected', rejected_at = datetime('now'), "
        "rejected_by = ?, resolved_at = datetime('now') WHERE id = ? AND status = 'awaiting'",
        user, order_id);
    // Records the user who rejected the order as the one who authorized the void, where an expiry
    // records nobody.
    log_check_void(c, o.check_id, "remote_order_rejected", user);
    storage::write_audit(c, user, "fnb_guest_order_reject", "guest_order", order_id);
    tx.commit();
}

}  // namespace qm::storefront
