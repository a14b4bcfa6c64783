/*
 * Turns reservation data into the JSON that the booking and tracking templates take. Both pages
 * start from the same frame of addresses, language and shop settings, then add their own fields
 * and a block of JSON for the page's script. Nothing is stored here; the database is read only for
 * the shop's clock, which the caller fetches first and passes to the booking page.
 */
#include "storefront/reservation_view.h"

#include <nlohmann/json.hpp>

#include "storefront/guest.h"
#include "storefront/reservations.h"
#include "storefront/settings.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

// The frame every storefront page shares (guest_head and guest_top).
json page_frame(const std::vector<app::Language>& langs, const json& settings,
                const GuestPageContext& p, const std::string& title) {
    // Starts from the language fields and adds to them, so a key set below replaces one of the
    // same name.
    json d = guest_language_context(langs, p);
    d["slug"] = p.slug;
    d["public_menu_root"] = p.root;
    d["static_version"] = p.static_version;
    d["shop"] = settings;
    // JSON false, and not an empty text, stands for "none" in these pages; min_slot and
    // status_hint follow the same rule.
    d["logo_url"] = p.logo_url.empty() ? json(false) : json(p.logo_url);
    d["show_languages"] = langs.size() > 1;
    d["home_url"] = p.root + "/";
    d["about_url"] = p.root + "/about";
    d["page_title"] = settings.value("shop_name", "") + " · " + title;
    return d;
}

json texts(const app::Translations& tr, const std::string& lang,
           std::initializer_list<const char*> keys) {
    json t = json::object();
    for (const char* k : keys)
        t[k] = tr.t(k, lang);
    return t;
}

// "2027-01-05 19:00:00" as the page shows it: "2027-01-05 19:00".
std::string slot_text(const std::string& stored) {
    // A text shorter than 16 characters is passed through as it is, so a missing time stays empty.
    return stored.size() >= 16 ? stored.substr(0, 16) : stored;
}

}  // namespace

std::optional<std::string> guest_local_now_text(storage::Db& c) {
    try {
        const auto now = guest_local_now_from_db(c);
        // Seconds are dropped: 19:30:45 becomes 19:30.
        return date::format("%Y-%m-%dT%H:%M", std::chrono::floor<std::chrono::minutes>(now));
    } catch (const SettingError&) {
        return std::nullopt;
    }
}

json reservation_booking_page_data(const app::Translations& tr,
                                   const std::vector<app::Language>& langs, const json& settings,
                                   const std::optional<std::string>& local_now,
                                   const GuestPageContext& p) {
    json d = page_frame(langs, settings, p, tr.t("guest.reserve_table", p.lang));
    d["post_url"] = p.root + "/reservations";
    d["min_slot"] = local_now ? json(*local_now) : json(false);
    json sizes = json::array();
    // Offers the same range that create_reservation_tx accepts, with a party of two selected at
    // first.
    for (int64_t n = 1; n <= kMaxPartySize; ++n)
        sizes.push_back({{"n", n}, {"selected", n == 2}});
    d["party_sizes"] = sizes;
    // The script gets its messages already translated into the page's language.
    const json script = {
        {"post_url", p.root + "/reservations"},
        {"texts", texts(tr, p.lang,
                        {"guest.reservation_error", "guest.no_table_capacity",
                         "guest.name_required", "guest.phone_required", "guest.party_size_invalid",
                         "guest.reservation_slot_invalid", "guest.too_many_reservations",
                         "guest.reservations_closed"})}};
    // With the replace handler, invalid UTF-8 turns into a replacement character; by default
    // dump() would throw and the page would fail.
    d["script_json"] =
        util::json_for_script(script.dump(-1, ' ', false, json::error_handler_t::replace));
    return d;
}

json reservation_status_page_data(const app::Translations& tr,
                                  const std::vector<app::Language>& langs, const json& settings,
                                  const json& status, const std::string& token,
                                  const GuestPageContext& p) {
    json d = page_frame(langs, settings, p, tr.t("guest.reservation_number", p.lang));
    d["token"] = token;
    d["status"] = status;
    d["when"] = slot_text(status.value("requested_for", ""));
    const std::string s = status.value("status", "");
    d["status_title"] = tr.t("guest.res_status_" + s, p.lang);
    const std::string hint_key = "guest.res_status_" + s + "_hint";
    // Not each status has a hint, so the key is looked up before it is translated.
    d["status_hint"] = tr.has(hint_key, p.lang) ? json(tr.t(hint_key, p.lang)) : json(false);
    // The payload has the table_label key even without a table, with null in it, so the type has
    // to be tested as well.
    d["has_table"] = status.contains("table_label") && status["table_label"].is_string();
    json titles = json::object(), hints = json::object();
    // The script gets the titles of all public statuses, because a later poll can answer with a
    // different one than the page was rendered with. A status added to public_status or to the
    // resolution codes needs an entry here too.
    for (const char* v : {"awaiting", "confirmed", "rejected", "seated", "completed", "cancelled",
                          "no_show", "expired"}) {
        titles[v] = tr.t(std::string("guest.res_status_") + v, p.lang);
        const std::string h = std::string("guest.res_status_") + v + "_hint";
        if (tr.has(h, p.lang)) hints[v] = tr.t(h, p.lang);
    }
    // The address of the JSON status route, built with the token of this page.
    const json script = {{"status_url", p.root + "/reservations/" + token + "/status"},
                         {"status", s},
                         {"titles", titles},
                         {"hints", hints}};
    d["script_json"] =
        util::json_for_script(script.dump(-1, ' ', false, json::error_handler_t::replace));
    return d;
}

}  // namespace qm::storefront
