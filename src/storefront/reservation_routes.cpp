// The reservation routes: the guest's request, booking page and tracking page under
// "/g/<slug>" (the tenant from the slug, never a staff session), and the staff queue under
// "/fnb/guest-reservations" on the signed-in user's own shop. Handlers parse, call
// storefront/reservations and answer; the rules live there.
#include "storefront/reservation_routes.h"

#include <nlohmann/json.hpp>

#include "access/roles.h"
#include "access/signin.h"
#include "app/app.h"
#include "storefront/guest.h"
#include "storefront/public_store.h"
#include "storefront/reservation_view.h"
#include "storefront/reservations.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

constexpr const char* kReservationNotFound = "reservation not found";
// Counted per shop and client address over 3600 seconds.
constexpr int kRequestsPerHour = 15;
// Both are hourly as well. 600 polls of one link allow one every six seconds, and 12000 for a
// client leave room for twenty links polled at that pace.
constexpr int kPollsPerClient = 12000, kPollsPerToken = 600;

// The status answers carry the bearer token in their URL: never cached, never sent on.
void status_headers(app::Ctx& ctx) {
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_header("Referrer-Policy", "no-referrer");
}

// One instance serves all the guest routes. The language list is read once at registration and the
// handlers are const, so requests share no state that changes here.
class ReservationRoutes {
  public:
    explicit ReservationRoutes(const app::App& app) : langs_(guest_languages(app.tr())) {}

    // The order of the steps matters: the account is settled first, then the request is counted,
    // and only then is the body read, so malformed bodies use up the hourly allowance too. The
    // field values are only trimmed to size here; create_reservation_tx decides whether they are
    // acceptable.
    void create(app::Ctx& ctx) const {
        PublicStore store(ctx, false);  // the publication gate is a step of its own below
        const auto account = storefront_guest_account(ctx, store.db());
        if (!ctx.app.throttle("guest-reservation:" + store.slug + ":" + ctx.client_ip(),
                              kRequestsPerHour, 3600))
            refuse_code(429, "too_many_reservations");
        // Parsing with exceptions switched off turns bad JSON into a discarded value, which is not
        // an object and so gets the 400 below.
        const json body =
            ctx.checked_json.is_object() ? ctx.checked_json : json::parse(ctx.body, nullptr, false);
        // Must come before the reads below: value() throws on JSON that is not an object.
        if (!body.is_object()) refuse_code(400, "invalid_reservation");
        // A filled trap field is a robot: it is told all went well and nothing is kept.
        if (!guest_text(body.value("website", json()), 200).empty())
            return ctx.send_json({{"ok", true}}, 202);
        // No hash means the token is not in an acceptable form. The reservation is stored and
        // later found by this hash; the token itself goes back to the guest in the status URL and
        // is not handed to the storage code.
        const auto hash =
            guest_token_hash(guest_text(body.value("reservation_token", json()), 100));
        if (!hash) refuse_code(400, "invalid_reservation_token");
        ReservationInput in;
        in.token_hash = *hash;
        in.customer_name = guest_text(body.value("customer_name", json()), 80);
        in.phone = guest_text(body.value("phone", json()), 40);
        // Passed on as raw JSON, since whole_number accepts both 4 and "4"; a missing field
        // becomes null and is refused there.
        in.party_size = body.contains("party_size") ? body["party_size"] : json();
        in.requested_for = guest_text(body.value("requested_for", json()), 40);
        in.account = account;
        // A repeated post with the same token gets the id of the first one, so a retry receives
        // the same reference and link instead of a second reservation.
        const int64_t id = create_reservation_tx(store.db(), in);
        const std::string token = util::to_lower_ascii(
            util::trim(guest_text(body.value("reservation_token", json()), 100)));
        ctx.send_json({{"reservation_ref", reservation_ref(id)},
                       {"status_url", storefront_root(store.slug) + "/reservations/" + token}});
    }

    // The booking form (its script posts the JSON request above).
    void booking_page(app::Ctx& ctx) const {
        // The gate is on here, so an unpublished storefront is a 404 before the reservation
        // setting is even looked at.
        PublicStore store(ctx);
        if (!store.settings.value("reservations_enabled", false))
            throw HttpError(404, "Table reservations are not enabled");
        const GuestPageContext p =
            guest_page_context(ctx, langs_, store, GuestSurface::storefront, kGuestLangCookie,
                               storefront_root(store.slug));
        // The page carries the shop's current time as its earliest slot, which a cached copy would
        // show out of date.
        ctx.res.set_header("Cache-Control", "no-store");
        render_guest_page(ctx, "guest_reservation_new.html",
                          reservation_booking_page_data(ctx.app.tr(), langs_, store.settings,
                                                        guest_local_now_text(store.db()), p),
                          p.lang);
    }

    // A malformed token and an unknown one get the same 404, so the answer does not tell them
    // apart.
    void status_page(app::Ctx& ctx) const {
        PublicStore store(ctx, false);
        const std::string token = ctx.path_str("token");
        const auto hash = guest_token_hash(token);
        if (!hash) throw HttpError(404, kReservationNotFound);
        // Must run before the status is read, or a request whose time has passed could still be
        // shown as awaiting.
        expire_elapsed_reservations(store.db());
        const auto status = reservation_status_payload(store.db(), *hash);
        if (!status) throw HttpError(404, kReservationNotFound);
        const GuestPageContext p =
            guest_page_context(ctx, langs_, store, GuestSurface::storefront, kGuestLangCookie,
                               storefront_root(store.slug));
        status_headers(ctx);
        render_guest_page(ctx, "guest_reservation_status.html",
                          reservation_status_page_data(ctx.app.tr(), langs_, store.settings,
                                                       *status, util::to_lower_ascii(token), p),
                          p.lang);
    }

    // Two allowances apply. The first counts each well-formed token a client tries, found or not;
    // the second counts only links that exist, which is why it comes after the lookup.
    void status_json(app::Ctx& ctx) const {
        PublicStore store(ctx, false);
        const auto hash = guest_token_hash(ctx.path_str("token"));
        if (!hash) throw HttpError(404, kReservationNotFound);
        const std::string ip = ctx.client_ip();
        if (!ctx.app.throttle("guest-status-ip:" + store.slug + ":" + ip, kPollsPerClient, 3600))
            refuse_code(429, "too_many_requests");
        expire_elapsed_reservations(store.db());
        // Looked up before its own bucket counts: made-up tokens never use up the polling
        // budget of a real reservation's link.
        const auto status = reservation_status_payload(store.db(), *hash);
        if (!status) throw HttpError(404, kReservationNotFound);
        // The key holds the hash and not the token, and also the client address, so two phones
        // following the same link each have their own 600 polls.
        if (!ctx.app.throttle("guest-reservation-status:" + store.slug + ":" + *hash + ":" + ip,
                              kPollsPerToken, 3600))
            refuse_code(429, "too_many_requests");
        status_headers(ctx);
        ctx.send_json(*status);
    }

  private:
    std::vector<app::Language> langs_;
};

void staff_list(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const std::string status = ctx.query.get("status").value_or("awaiting");
    auto& c = ctx.db();
    expire_elapsed_reservations(c);
    // value_or covers a missing parameter only; "?status=" arrives as an empty text and is turned
    // into the default here. Other unknown values are refused by list_reservations.
    ctx.send_json(list_reservations(c, status.empty() ? "awaiting" : status));
}

void staff_confirm(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    ctx.send_json(confirm_reservation_tx(ctx.db(), ctx.user_id(), ctx.path_int("reservation_id")));
}

// Declining, cancelling and marking a no-show ask for kRoleMgmt, while listing, confirming and
// seating ask for kRoleOps.
void staff_reject(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    reject_reservation_tx(ctx.db(), ctx.user_id(), ctx.path_int("reservation_id"));
    ctx.send_json({{"ok", true}});
}

// The resolution comes from the route table below and not from the request. It is stored as the
// resolution code and sent back as the new status.
void staff_resolve(app::Ctx& ctx, const std::string& resolution) {
    access::require_role(ctx, access::kRoleMgmt);
    resolve_confirmed_reservation_tx(ctx.db(), ctx.user_id(), ctx.path_int("reservation_id"),
                                     resolution);
    ctx.send_json({{"ok", true}, {"status", resolution}});
}

void staff_seat(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    ctx.send_json({{"check_id",
                    seat_reservation_tx(ctx.db(), ctx.user_id(), ctx.path_int("reservation_id"))}});
}

}  // namespace

void register_reservation_routes(app::App& app) {
    using http::FieldSpec;
    // Each guest handler captures its own copy of the pointer, so the object lives as long as the
    // routes that use it, after this function has returned.
    auto routes = std::make_shared<ReservationRoutes>(app);
    const std::string tag = "guest";
    app.route({"POST", "/g/{slug}/reservations", "Ask for a table", tag},
              [routes](app::Ctx& ctx) { routes->create(ctx); });
    app.route({"GET", "/g/{slug}/reserve", "The table booking form", tag, {}, {}, {}, true},
              [routes](app::Ctx& ctx) { routes->booking_page(ctx); });
    app.route({"GET",
               "/g/{slug}/reservations/{token}",
               "A reservation's tracking page",
               tag,
               {},
               {},
               {},
               true},
              [routes](app::Ctx& ctx) { routes->status_page(ctx); });
    app.route(
        {"GET", "/g/{slug}/reservations/{token}/status", "A reservation's public status", tag},
        [routes](app::Ctx& ctx) { routes->status_json(ctx); });

    const std::string staff = "fnb";
    app.route({"GET",
               "/fnb/guest-reservations",
               "The reservation queue of one status, newest request first",
               staff,
               {},
               {},
               {FieldSpec{"status", "string", false, "awaiting",
                          "awaiting, confirmed, rejected, seated, cancelled, no_show or expired"}}},
              staff_list);
    // The name in the braces must match the one the handlers pass to path_int.
    app.route({"POST", "/fnb/guest-reservations/{reservation_id:int}/confirm",
               "Confirm a request on the smallest free table that fits", staff},
              staff_confirm);
    app.route(
        {"POST", "/fnb/guest-reservations/{reservation_id:int}/reject", "Decline a request", staff},
        staff_reject);
    // Cancel and no-show share one handler and differ only in the word they pass, which also
    // becomes the public status.
    app.route({"POST", "/fnb/guest-reservations/{reservation_id:int}/cancel",
               "Cancel a confirmed reservation", staff},
              [](app::Ctx& ctx) { staff_resolve(ctx, "cancelled"); });
    app.route({"POST", "/fnb/guest-reservations/{reservation_id:int}/no-show",
               "Mark a confirmed reservation as a no-show", staff},
              [](app::Ctx& ctx) { staff_resolve(ctx, "no_show"); });
    app.route({"POST", "/fnb/guest-reservations/{reservation_id:int}/seat",
               "Seat the party: a dine-in check opens on the table", staff},
              staff_seat);
}

}  // namespace qm::storefront
