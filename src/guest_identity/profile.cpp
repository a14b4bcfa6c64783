/*
 * Checks and stores what guests enter about themselves: details, photo and delivery addresses.
 * Text is cleaned and checked before a connection is opened, so refused input never reaches the
 * database; a failed check throws an IdentityError whose code tells the caller what to show.
 * Adding and deleting an address have a second stage, which reads the guest's rows and then writes
 * inside one write transaction, since the address limit and the single default depend on rows
 * another request could be changing.
 */
#include "guest_identity/profile.h"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "guest_identity/signin.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::guest_identity {

using nlohmann::json;

namespace {

// Runs of white space become one space, the ends trimmed, cut to `max` characters.
std::string collapse(std::string_view raw, size_t max) {
    std::string out;
    bool space = false;
    for (char ch : raw) {
        const bool ws =
            ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
        if (ws) {
            // A space is only remembered here and written before the next visible character.
            // Leading space is dropped because out is still empty, trailing space because nothing
            // follows it: "  a \t b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += ch;
    }
    return util::utf8_prefix(out, max);
}

bool valid_email(std::string_view e) {
    // one or more of [^\s@], "@", one or more of [^\s@], ".", one or more of [^\s@]; the
    // dot may be any dot after the at sign that has such characters on both sides.
    auto plain = [](char ch) {
        return ch != '@' && ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' &&
               ch != '\v';
    };
    const size_t at = e.find('@');
    // Exactly one at sign, with something before it.
    if (at == std::string_view::npos || at == 0 || e.find('@', at + 1) != std::string_view::npos)
        return false;
    for (char ch : e)
        if (ch != '@' && !plain(ch)) return false;
    const std::string_view domain = e.substr(at + 1);
    // The bounds leave a character on both sides of the dot: "a.b" passes at i = 1, ".ab" and
    // "ab." do not. Writing i + 1 < size() rather than i < size() - 1 matters for an empty domain,
    // where the unsigned subtraction would wrap round.
    for (size_t i = 1; i + 1 < domain.size(); ++i)
        if (domain[i] == '.') return true;
    return false;
}

// The date part of the time text, in the form that iso() is compared with below.
std::string today_utc(const Store& store) {
    return time_text(store.now()).substr(0, 10);
}

}  // namespace

json update_customer(const Store& store, std::string_view id, std::string_view display_name,
                     std::string_view email, std::string_view birthday, std::string_view language,
                     int marketing_consent) {
    const std::string name = collapse(display_name, 80);
    if (name.empty()) throw IdentityError("name_required");
    // The cut comes before the check, so what is checked is exactly what is stored. A blank
    // address is allowed and clears the column.
    const std::string mail = util::utf8_prefix(util::to_lower_ascii(util::trim(email)), 254);
    if (!mail.empty() && !valid_email(mail)) throw IdentityError("invalid_email");
    const std::string day = util::trim(birthday);
    if (!day.empty()) {
        const auto d = util::parse_iso_date(day);
        // ISO dates sort as text in date order, so plain string comparison works: "1899-12-31" is
        // refused, today's date in UTC is still accepted.
        if (!d || d->iso() < "1900-01-01" || d->iso() > today_utc(store))
            throw IdentityError("invalid_birthday");
    }
    // Only the shape is checked, two lowercase letters; "EN" or "eng" falls back to "tk" without
    // an error. The casts are needed because std::islower is undefined for negative char values.
    const std::string lang = language.size() == 2 &&
                                     std::islower(static_cast<unsigned char>(language[0])) &&
                                     std::islower(static_cast<unsigned char>(language[1]))
                                 ? std::string(language)
                                 : std::string("tk");
    auto c = store.connect();
    const int64_t n = c.run(
        "UPDATE guest_customer SET display_name = ?, email = ?, birthday = ?, language = ?, "
        "marketing_consent = ?, updated_at = ? WHERE id = ?",
        name, util::blank_to_null(mail), util::blank_to_null(day), lang, marketing_consent ? 1 : 0,
        store.now_text(), id);
    // SQLite counts the rows the WHERE matched, even when no value changed, so saving the same
    // details twice is not taken for a missing account.
    if (n == 0) throw IdentityError("account_not_found");
    return *customer_record(c, id);
}

void set_avatar(const Store& store, std::string_view id, const std::string& webp,
                std::string_view etag) {
    // The tag has to be 16 to 64 lowercase hex digits. That also lets the avatar route put it
    // between quotes in a header without escaping.
    bool hex = etag.size() >= 16 && etag.size() <= 64;
    for (char ch : etag)
        hex = hex && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
    if (webp.empty() || webp.size() > kMaxAvatarBytes || !hex)
        throw IdentityError("invalid_avatar");
    auto c = store.connect();
    // Bound as text and cast, so the bytes are stored as a blob exactly as given.
    c.run(
        "UPDATE guest_customer SET avatar_webp = CAST(? AS BLOB), avatar_etag = ?, "
        "updated_at = ? WHERE id = ?",
        webp, etag, store.now_text(), id);
    if (c.changes() == 0) throw IdentityError("account_not_found");
}

// Removing a photo that is not there succeeds, since the update counts the guest's row and not the
// photo; only an unknown id throws.
void delete_avatar(const Store& store, std::string_view id) {
    auto c = store.connect();
    if (c.run("UPDATE guest_customer SET avatar_webp = NULL, avatar_etag = NULL, updated_at = ? "
              "WHERE id = ?",
              store.now_text(), id) == 0)
        throw IdentityError("account_not_found");
}

// An unknown guest and a guest without a photo or its tag both give nothing.
std::optional<Avatar> avatar(const Store& store, std::string_view id) {
    auto c = store.connect();
    auto s = c.prepare("SELECT avatar_webp, avatar_etag FROM guest_customer WHERE id = ?");
    s.bind(1, id);
    if (!s.step() || s.is_null(0) || s.is_null(1)) return std::nullopt;
    return Avatar{s.text(0), s.text(1)};
}

json list_addresses(const Store& store, std::string_view id) {
    auto c = store.connect();
    auto s = c.prepare(
        "SELECT id, label, address, latitude, longitude, is_default FROM guest_saved_address "
        "WHERE customer_id = ? ORDER BY is_default DESC, id");
    s.bind(1, id);
    // Starts as an array so that a guest without addresses gets [] and not null.
    json out = json::array();
    while (s.step())
        out.push_back({{"id", s.i64(0)},
                       {"label", s.text(1)},
                       {"address", s.text(2)},
                       {"latitude", s.is_null(3) ? json(nullptr) : json(s.f64(3))},
                       {"longitude", s.is_null(4) ? json(nullptr) : json(s.f64(4))},
                       {"is_default", s.i64(5) == 1}});
    return out;
}

json add_address(const Store& store, std::string_view id, std::string_view raw_label,
                 std::string_view raw_address, std::optional<double> latitude,
                 std::optional<double> longitude, bool is_default) {
    const std::string label = collapse(raw_label, 40);
    const std::string address = collapse(raw_address, 300);
    if (label.empty() || util::utf8_length(address) < 5) throw IdentityError("invalid_address");
    // Both coordinates or neither. The next check relies on this when it reads the longitude after
    // testing only the latitude.
    if (latitude.has_value() != longitude.has_value()) throw IdentityError("invalid_address");
    // The finite test is needed beside the ranges: every comparison with NaN is false, so NaN
    // would pass them.
    if (latitude && (!std::isfinite(*latitude) || !std::isfinite(*longitude) || *latitude < -90 ||
                     *latitude > 90 || *longitude < -180 || *longitude > 180))
        throw IdentityError("invalid_address");
    auto c = store.connect();
    // Counting and inserting share one write transaction; otherwise two requests could both count
    // one below the limit and both insert.
    storage::WriteTx tx(c);
    const int64_t count =
        c.scalar_i64("SELECT COUNT(*) FROM guest_saved_address WHERE customer_id = ?", id)
            .value_or(0);
    if (count >= kMaxSavedAddresses) throw IdentityError("address_limit_reached");
    // The first address becomes the default even when the guest did not ask for it.
    const bool make_default = is_default || count == 0;
    const std::string now = store.now_text();
    if (make_default)
        c.run(
            "UPDATE guest_saved_address SET is_default = 0, updated_at = ? "
            "WHERE customer_id = ? AND is_default = 1",
            now, id);
    c.run(
        "INSERT INTO guest_saved_address(customer_id, label, address, latitude, longitude, "
        "is_default, created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
        id, label, address, latitude, longitude, make_default ? 1 : 0, now, now);
    const int64_t new_id = c.last_insert_id();
    tx.commit();
    return {{"id", new_id},
            {"label", label},
            {"address", address},
            {"latitude", latitude ? json(*latitude) : json(nullptr)},
            {"longitude", longitude ? json(*longitude) : json(nullptr)},
            {"is_default", make_default}};
}

void delete_address(const Store& store, std::string_view id, int64_t address_id) {
    auto c = store.connect();
    storage::WriteTx tx(c);
    // Looking up by both ids makes another guest's address look the same as a missing one. It also
    // settles ownership, so the delete below can go by the address id alone.
    const auto was_default =
        c.scalar_i64("SELECT is_default FROM guest_saved_address WHERE id = ? AND customer_id = ?",
                     address_id, id);
    if (!was_default) throw IdentityError("address_not_found");
    c.run("DELETE FROM guest_saved_address WHERE id = ?", address_id);
    // The lowest remaining id takes over: with 3 (the default), 5 and 8, deleting 3 makes 5 the
    // default. When none remain, MIN gives NULL, which matches no row, so deleting the last
    // address changes nothing here.
    if (*was_default == 1)
        c.run(
            "UPDATE guest_saved_address SET is_default = 1, updated_at = ? WHERE id = "
            "(SELECT MIN(id) FROM guest_saved_address WHERE customer_id = ?)",
            store.now_text(), id);
    tx.commit();
}

}  // namespace qm::guest_identity
