// The storefront's fields on the company settings form: the switches, the ordering hours
// and the delivery circle, checked by the storefront's own rules, and the one-store rule
// that gates publication.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "storage/settings.h"
#include "storefront/module.h"
#include "storefront/settings.h"
#include "util/errors.h"
#include "util/numbers.h"
#include "util/text.h"

namespace qm::storefront {

namespace {

using Block = app::CompanySettingsBlock;

constexpr const char* kSwitches[] = {"guest_enabled", "guest_accepting_orders",
                                     "guest_delivery_enabled", "guest_reservations_enabled"};

std::string field(const Block::Fields& f, const std::string& key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : util::trim(it->second);
}

[[noreturn]] void refuse(const char* detail) {
    throw HttpError(400, detail);
}

Block::Values values(const Block::Fields& form) {
    std::map<std::string, std::string> v;
    const std::string open = field(form, "guest_order_open_time");
    const std::string close = field(form, "guest_order_close_time");
    if (open.empty() != close.empty()) refuse("both Guest order hours are required");
    if ((!open.empty() && !valid_hhmm(open)) || (!close.empty() && !valid_hhmm(close)))
        refuse("Guest order hours must be HH:MM");
    if (!open.empty() && open == close) refuse("Guest opening and closing times must differ");
    v["guest_order_open_time"] = open;
    v["guest_order_close_time"] = close;

    std::optional<DeliveryCircle> circle;
    try {
        circle = normalize_guest_delivery_zone(field(form, "guest_delivery_origin_latitude"),
                                               field(form, "guest_delivery_origin_longitude"),
                                               field(form, "guest_delivery_radius_km"));
    } catch (const SettingError&) {
        refuse("Guest delivery zone is invalid");
    }
    for (const char* key : kSwitches)
        v[key].assign(1, storage::is_on(field(form, key)) ? '1' : '0');
    if (v["guest_delivery_enabled"] == "1" && !circle) refuse("Guest delivery zone is required");
    v["guest_delivery_origin_latitude"] = circle ? util::fmt_exact(circle->latitude) : "";
    v["guest_delivery_origin_longitude"] = circle ? util::fmt_exact(circle->longitude) : "";
    v["guest_delivery_radius_km"] = circle ? util::fmt_exact(circle->radius_km) : "";

    Block::Values out;
    for (const auto& key : company_settings_block().keys)
        out.emplace_back(key, v.at(key));
    return out;
}

// Published with two stores (or none), guest orders, stock and tables would belong to
// whichever store came first: refused until the shop has exactly one.
void check_in_tx(storage::Db& c, const Block::Values& values) {
    const bool publish = std::any_of(values.begin(), values.end(), [](const auto& kv) {
        return kv.first == "guest_enabled" && kv.second == "1";
    });
    if (publish && !guest_location_routing_ready(c))
        throw HttpError::json(409, R"({"code":"guest_location_routing_required"})");
}

// A switch shows as ticked when it is stored on; orders are taken unless paused.
void page(storage::Db& c, const std::map<std::string, std::string>& settings,
          nlohmann::json& data) {
    auto on = nlohmann::json::object();
    for (const char* key :
         {"guest_enabled", "guest_delivery_enabled", "guest_reservations_enabled"}) {
        auto it = settings.find(key);
        on[key] = it != settings.end() && storage::is_on(it->second);
    }
    auto accepting = settings.find("guest_accepting_orders");
    on["guest_accepting_orders"] = accepting == settings.end() || storage::is_on(accepting->second);
    data["on"] = std::move(on);
    data["guest_location_routing_ready"] = guest_location_routing_ready(c);
    // The storefront's address is a link only while guests can open it (as stored, whatever
    // a refused form had typed).
    if (data.value("guest_url_live", false) && !guest_settings(c).value("enabled", false))
        data["guest_url_live"] = false;
}

}  // namespace

const app::CompanySettingsBlock& company_settings_block() {
    static const Block block = [] {
        Block b;
        b.keys = {"guest_enabled",
                  "guest_accepting_orders",
                  "guest_order_open_time",
                  "guest_order_close_time",
                  "guest_delivery_enabled",
                  "guest_delivery_origin_latitude",
                  "guest_delivery_origin_longitude",
                  "guest_delivery_radius_km",
                  "guest_reservations_enabled"};
        // Every storefront field changes what guests see or when they may order.
        b.audited = b.keys;
        b.values = values;
        b.check_in_tx = check_in_tx;
        b.page = page;
        return b;
    }();
    return block;
}

}  // namespace qm::storefront
