// Thin handlers over the guest orders: the public ones bind the tenant named by the slug
// for their own connection (never a staff session's), count the client in the limiter and
// answer JSON codes the pages translate; the staff ones are the till's queue.
#include "storefront/order_routes.h"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "access/signin.h"
#include "app/app.h"
#include "http/cookies.h"
#include "storage/connection.h"
#include "storefront/guest.h"
#include "storefront/guest_view.h"
#include "storefront/orders.h"
#include "storefront/public_store.h"
#include "storefront/settings.h"
#include "util/crypto.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

constexpr const char* kNotFound = "order not found";
// In seconds: 604800 / 86400 = 7 days. page() sets the cookie again at each storefront visit, so
// the seven days run from the latest view, not from the order.
constexpr long kOrderCookieMaxAge = 604800;
constexpr int kOrdersPerHour = 30;
constexpr int kStatusPerClient = 12000;
// Both status limits are counted over 3600 seconds: 12000 allows about 3.3 polls a second from one
// address, and 600 allows one poll every 6 seconds for one order from one address.
constexpr int kStatusPerToken = 600;

// The recent orders of each client address of each store, so that one address cannot hold
// the shop's stock with more than a few awaiting orders. Bounded: the oldest address is
// forgotten first, and only a few order ids are kept for each.
class OpenHolds {
  public:
    // Returns a copy, so the caller works on the ids after the lock is released. An unknown
    // address gives an empty list, and create_guest_order() then skips its open-order count.
    std::vector<int64_t> of(const std::string& key) {
        std::lock_guard lock(mu_);
        auto it = ids_.find(key);
        return it == ids_.end() ? std::vector<int64_t>{}
                                : std::vector<int64_t>(it->second.begin(), it->second.end());
    }
    // A key enters order_ only when try_emplace() really inserted it, so ids_ and order_ hold the
    // same keys, each once. Age here means first seen, not last used: a later order does not move
    // its address back in the line. Erasing the front leaves `it` valid, because
    // unordered_map::erase() invalidates only the erased element and the new key sits at the back.
    void add(const std::string& key, int64_t id) {
        std::lock_guard lock(mu_);
        auto [it, fresh] = ids_.try_emplace(key);
        if (fresh) {
            order_.push_back(key);
            if (order_.size() > kMaxKeys) {
                ids_.erase(order_.front());
                order_.pop_front();
            }
        }
        it->second.push_back(id);
        // No id is removed when its order is accepted, rejected or expired, so the deque mixes
        // open and decided orders; create_guest_order() counts just the awaiting ones. The cap
        // therefore leaves room for more ids than the limit itself, and the oldest id goes first.
        if (it->second.size() > 2 * kMaxOpenOrdersPerClient) it->second.pop_front();
    }

  private:
    static constexpr size_t kMaxKeys = 20000;
    // Guards ids_ and order_ together; they must change under one lock or eviction would miss
    // keys.
    std::mutex mu_;
    std::unordered_map<std::string, std::deque<int64_t>> ids_;
    std::deque<std::string> order_;
};

// The status changes while the page polls it, so no cache may keep an answer. The token is part of
// the URL, so the browser is told not to pass that URL on as a referrer.
void status_headers(app::Ctx& ctx) {
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_header("Referrer-Policy", "no-referrer");
}

// The path limits the cookie to one shop's storefront, so orders at two shops do not overwrite
// each other's cookie. Secure is tied to the cloud setting because browsers do not send a Secure
// cookie back over plain HTTP.
void set_order_cookie(app::Ctx& ctx, const std::string& slug, const std::string& token) {
    http::CookieOptions o;
    o.max_age = kOrderCookieMaxAge;
    o.path = storefront_root(slug);
    o.secure = ctx.app.config().cloud;
    o.same_site = "Lax";
    ctx.res.set_header("Set-Cookie", http::set_cookie_header(kGuestOrderCookie, token, o));
}

// One instance serves all the public order routes. The handlers are const and share two things:
// the language list, built once at registration, and holds_, which is mutable and brings its own
// lock.
class OrderRoutes {
  public:
    explicit OrderRoutes(const app::App& app) : langs_(guest_languages(app.tr())) {}

    // Counts the address before the body is parsed, so malformed orders use up the hourly
    // allowance too. The limiter key contains the channel, giving storefront and QR orders
    // separate allowances, while the holds key is slug and address alone, so open orders of both
    // channels add up.
    void create(app::Ctx& ctx, OrderChannel ch) const {
        PublicStore t(ctx, false);
        NewOrder in;
        in.channel = ch;
        in.slug = t.slug;
        // Only the storefront channel looks for a signed-in account; a QR order goes on with
        // in.account empty.
        if (ch == OrderChannel::guest) in.account = storefront_guest_account(ctx, t.db());
        const std::string ip = ctx.client_ip();
        if (!ctx.app.throttle(
                std::string("public-order:") + channel_name(ch) + ":" + t.slug + ":" + ip,
                kOrdersPerHour, 3600))
            refuse_code(429, "too_many_orders");
        in.body = ctx.body;
        const std::string holds_key = t.slug + ":" + ip;
        in.client_orders = holds_.of(holds_key);
        const PlacedOrder placed = create_guest_order(t.db(), in);
        // A trapped request wrote nothing and has no id or token, so it must leave before the hold
        // and the cookie are set.
        if (placed.trap) return ctx.send_json({{"ok", true}}, 202);
        // A retry carries the id of an order that an earlier request created. Adding it again
        // would fill the capped list with duplicates and push out other open orders.
        if (!placed.retry) holds_.add(holds_key, placed.id);
        if (ch == OrderChannel::guest) set_order_cookie(ctx, t.slug, placed.token);
        ctx.send_json({{"order_ref", placed.order_ref}, {"status_url", placed.status_url}});
    }

    // Renders the first view on the server and hands the page what it needs to follow later
    // changes: the status URL, the current payload and a title for each status.
    void page(app::Ctx& ctx, OrderChannel ch) const {
        PublicStore t(ctx, false);
        auto& c = t.db();
        // Normalized here because the token is written into status_data_url and the cookie, not
        // just looked up.
        const std::string token = util::to_lower_ascii(util::trim(ctx.path_str("token")));
        // Runs before the payload is read, so an order past its waiting time can already show as
        // expired on this view.
        expire_awaiting_guest_orders(c);
        const bool qr = ch == OrderChannel::qr_menu;
        // The channel filter is passed for the QR page only. A malformed token, an unknown one and
        // one filtered out all give an empty result and end in the same 404.
        const auto status = guest_status_payload(c, token, qr ? std::optional(ch) : std::nullopt);
        const json& settings = t.settings;
        if (!status) throw HttpError(404, kNotFound);
        const GuestPageContext p = guest_page_context(
            ctx, langs_, t, qr ? GuestSurface::qr_menu : GuestSurface::storefront,
            qr ? kQrLangCookie : kGuestLangCookie,
            qr ? qr_menu_root(t.slug) : storefront_root(t.slug));
        json d = guest_language_context(langs_, p);
        const auto& tr = ctx.app.tr();
        const std::string value = (*status)["status"];
        // A copy for the template, with the translated title and formatted total added. The script
        // below gets the plain *status, the same shape that status() sends when polled.
        json st = *status;
        st["title"] = tr.t("guest.status_" + value, p.lang);
        st["total_text"] = util::fmt_money((*status)["total_tmt"].get<double>());
        d["slug"] = t.slug;
        d["token"] = token;
        d["status"] = st;
        d["shop"] = settings;
        d["qr_mode"] = qr;
        d["menu_root"] = p.root;
        d["public_menu_root"] = p.root;
        d["status_data_url"] = p.root + "/orders/" + token + "/status";
        // Both surfaces take the logo from the storefront path, so the QR root is not used here.
        d["public_logo_url"] = storefront_root(t.slug) + "/logo";
        const std::string etag = settings.value("logo_etag", "");
        // The etag in the query gives a changed logo a new URL, so a cached old image is not
        // reused. Without an etag the value is false rather than an empty string.
        d["logo_url"] =
            etag.empty() ? json(false) : json(storefront_root(t.slug) + "/logo?v=" + etag);
        d["static_version"] = ctx.app.cached_static_version();
        d["show_languages"] = langs_.size() > 1;
        d["home_url"] = qr ? p.root : p.root + "/";
        d["about_url"] = false;
        d["page_title"] = settings.value("shop_name", "") + " · " + value_of(st, "order_ref");
        json texts = json::object();
        for (const char* s : {"awaiting", "accepted", "preparing", "ready", "dispatched",
                              "completed", "cancelled", "rejected", "expired"})
            texts[s] = tr.t(std::string("guest.status_") + s, p.lang);
        // The replace handler swaps invalid UTF-8 for a replacement character; with the default
        // handler dump() would throw and the page would fail because of one bad byte in a text.
        d["status_json"] = util::json_for_script(
            json({{"url", d["status_data_url"]}, {"status", *status}, {"titles", texts}})
                .dump(-1, ' ', false, json::error_handler_t::replace));
        status_headers(ctx);
        if (!qr) set_order_cookie(ctx, t.slug, token);
        render_guest_page(ctx, "guest_order_status.html", d, p.lang);
    }

    // The client's own limit first (it bounds the lookups), then the token is looked up,
    // and only a real order's token is counted in its own bucket: made-up tokens never
    // spend a real order's polling budget. The QR surface answers only its own orders.
    void status(app::Ctx& ctx, OrderChannel ch) const {
        status_headers(ctx);
        PublicStore t(ctx, false);
        auto& c = t.db();
        const std::string token = ctx.path_str("token");
        const auto hash = guest_token_hash(token);
        // A token of the wrong form ends here, before either counter is touched or an order is
        // looked up.
        if (!hash) throw HttpError(404, kNotFound);
        const bool qr = ch == OrderChannel::qr_menu;
        const std::string ip = ctx.client_ip();
        const auto too_many = [] { refuse_code(429, "too_many_requests"); };
        if (qr) {
            // Comparing an empty optional with a channel counts as unequal, so this one test
            // covers both an unknown token and an order from the storefront.
            if (guest_order_channel(c, token) != ch) throw HttpError(404, kNotFound);
            if (!ctx.app.throttle("qr-status-ip:" + t.slug + ":" + ip, kStatusPerClient, 3600))
                too_many();
        } else {
            if (!ctx.app.throttle("guest-status-ip:" + t.slug + ":" + ip, kStatusPerClient, 3600))
                too_many();
            if (!guest_order_channel(c, token)) throw HttpError(404, kNotFound);
        }
        // The key holds the hash, not the token, so the limiter never stores the token, and the
        // same token typed in upper case falls into the same bucket. The address is part of the
        // key as well: two phones following one order have 600 polls each.
        if (!ctx.app.throttle(
                std::string(qr ? "qr-status:" : "guest-status:") + t.slug + ":" + *hash + ":" + ip,
                kStatusPerToken, 3600))
            too_many();
        // Placed after the limits, so a refused poll does not start an expiry batch.
        expire_awaiting_guest_orders(c);
        const auto record = guest_status_payload(c, token, qr ? std::optional(ch) : std::nullopt);
        if (!record) throw HttpError(404, kNotFound);
        ctx.send_json(*record);
    }

  private:
    static std::string value_of(const json& j, const char* k) { return j.value(k, ""); }
    std::vector<app::Language> langs_;
    // Mutable because create() is const; OpenHolds does its own locking.
    mutable OpenHolds holds_;
};

// Without a status in the query the till gets the awaiting orders. An unknown status is refused
// with 400 inside guest_order_queue().
void queue(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    ctx.send_json(guest_order_queue(ctx.db(), util::trim(ctx.query.get_or("status", "awaiting"))));
}

void accept(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const int64_t check =
        accept_guest_order(ctx.db(), ctx.user_id().value_or(0), ctx.path_int("guest_order_id"));
    ctx.send_json({{"check_id", check}});
}

// Parsing without exceptions turns a broken body into a discarded value, which is no object, so s
// stays empty and the request ends in the 400. This check covers only the word itself; whether the
// order may move there from its present stage is decided in stage_guest_order().
void stage(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const json body = json::parse(ctx.body, nullptr, false);
    std::string s;
    if (body.is_object() && body.contains("stage") && body["stage"].is_string())
        s = body["stage"].get<std::string>();
    if (s != "preparing" && s != "ready" && s != "dispatched")
        refuse_code(400, "invalid_order_stage");
    stage_guest_order(ctx.db(), ctx.user_id().value_or(0), ctx.path_int("guest_order_id"), s);
    ctx.send_json({{"ok", true}, {"stage", s}});
}

// Needs the management role, unlike accepting and staging, which the operations role may do: a
// rejection also voids the check and writes its amount to the void log.
void reject(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    reject_guest_order(ctx.db(), ctx.user_id().value_or(0), ctx.path_int("guest_order_id"));
    ctx.send_json({{"ok", true}});
}

}  // namespace

void register_order_routes(app::App& app) {
    using http::FieldSpec;
    // Each lambda copies the shared pointer, which keeps the object alive as long as the routes.
    // Sharing one object also matters for the limit on open orders, since a second instance would
    // have its own empty holds_.
    auto r = std::make_shared<OrderRoutes>(app);
    const std::string tag = "guest";
    app.route({"POST", "/g/{slug}/orders", "Place a storefront order", tag},
              [r](app::Ctx& ctx) { r->create(ctx, OrderChannel::guest); });
    app.route({"POST", "/fnb/menu/{slug}/orders", "Place a QR table order", tag},
              [r](app::Ctx& ctx) { r->create(ctx, OrderChannel::qr_menu); });
    app.route({"GET",
               "/g/{slug}/orders/{token}",
               "A storefront order's tracking page",
               tag,
               {},
               {},
               {},
               true},
              [r](app::Ctx& ctx) { r->page(ctx, OrderChannel::guest); });
    app.route({"GET", "/g/{slug}/orders/{token}/status", "A storefront order's status", tag},
              [r](app::Ctx& ctx) { r->status(ctx, OrderChannel::guest); });
    app.route({"GET",
               "/fnb/menu/{slug}/orders/{token}",
               "A QR order's tracking page",
               tag,
               {},
               {},
               {},
               true},
              [r](app::Ctx& ctx) { r->page(ctx, OrderChannel::qr_menu); });
    app.route({"GET", "/fnb/menu/{slug}/orders/{token}/status", "A QR order's status", tag},
              [r](app::Ctx& ctx) { r->status(ctx, OrderChannel::qr_menu); });
    app.route({"GET",
               "/fnb/guest-orders",
               "The till's queue of guest orders",
               "fnb",
               {},
               {},
               {FieldSpec{"status", "string", false, "awaiting",
                          "awaiting, accepted, rejected or expired"}}},
              queue);
    app.route(
        {"POST", "/fnb/guest-orders/{guest_order_id:int}/accept", "Accept a guest order", "fnb"},
        accept);
    app.route({"POST",
               "/fnb/guest-orders/{guest_order_id:int}/stage",
               "Move an accepted guest order to its next stage",
               "fnb",
               {},
               {FieldSpec{"stage", "string", true}}},
              stage);
    app.route(
        {"POST", "/fnb/guest-orders/{guest_order_id:int}/reject", "Reject a guest order", "fnb"},
        reject);
}

}  // namespace qm::storefront
