// The SMS gateway's two calls. Each is checked in one order, before anything is read or
// written: HTTPS in cloud mode (426), the bearer token (401), then the body (400). The
// token is compared in constant time with the configured one; a deployment without a
// token of at least 32 characters has no gateway, and every call is refused.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "guest_identity/account.h"
#include "guest_identity/outbox.h"
#include "guest_identity/routes.h"
#include "util/crypto.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::guest_identity {

using nlohmann::json;

namespace {

// The header is trimmed and split at its first space: the scheme may be in any case, and extra
// spaces before the token are dropped. An empty configured token matches nothing.
bool bearer_matches(std::string_view header, const std::string& token) {
    if (token.empty()) return false;
    const std::string h = util::trim(header);
    const size_t space = h.find(' ');
    if (space == std::string::npos) return false;
    if (!util::iequals(h.substr(0, space), "bearer")) return false;
    return util::constant_time_equal(util::trim(h.substr(space + 1)), token);
}

// The body, once the caller has been let in: a JSON object or 400.
json gateway_request(app::Ctx& ctx, const Store& store) {
    ctx.res.set_header("Cache-Control", "no-store");
    // Outside cloud mode the gateway may call over plain HTTP.
    if (store.settings().cloud && !ctx.is_https()) throw HttpError(426, "HTTPS required");
    if (!bearer_matches(ctx.req.get_header_value("Authorization"), store.gateway_token()))
        throw HttpError(401, "invalid gateway credentials");
    // A body that is not already a checked object is parsed here with exceptions off, so malformed
    // text gives a discarded value and ends in the same 400 as an array or a number.
    json body = ctx.checked_json;
    if (!body.is_object()) body = json::parse(ctx.body, nullptr, false);
    // Form fields or files are refused even when a JSON object came with them.
    if (!ctx.form.fields().empty() || !ctx.form.files.empty() || !body.is_object())
        refuse_code(400, "invalid_gateway_request");
    return body;
}

// Reduces the device id to letters, digits, "_", "." and "-", dropping other characters: "phone 1"
// becomes "phone1". A number is taken by its JSON text, so 7 gives "7", and null gives an empty
// id, which claim() refuses.
std::string device_of(const json& v) {
    std::string raw;
    if (v.is_string())
        raw = v.get<std::string>();
    else if (!v.is_null())
        raw = v.dump();
    std::string out;
    for (char ch : raw) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            ch == '_' || ch == '.' || ch == '-')
            out += ch;
        // Tested after each character, so the id stops at exactly 64.
        if (out.size() == 64) break;
    }
    return out;
}

// A missing or null member reads as empty, and a value that is not a string as its JSON text.
std::string text_member(const json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

void claim(app::Ctx& ctx) {
    const Store store = store_of(ctx);
    const json body = gateway_request(ctx, store);
    const std::string device = device_of(body.contains("device_id") ? body["device_id"] : json());
    if (device.empty()) refuse_code(400, "invalid_device");
    const auto leased = claim_sms(store, device);
    if (!leased) {
        // No waiting message is a normal answer, not an error: 204 without a body.
        ctx.res.status = 204;
        return;
    }
    ctx.send_json({{"id", leased->id},
                   {"lease_token", leased->lease_token},
                   {"destination_e164", leased->destination_e164},
                   {"body", leased->body}});
}

void result(app::Ctx& ctx) {
    const Store store = store_of(ctx);
    const json body = gateway_request(ctx, store);
    const int64_t id = ctx.path_int("message_id");
    try {
        // The answer carries the status that the outbox returns, not the one the gateway posted.
        const std::string after = record_sms_result(
            store, id, text_member(body, "lease_token"), text_member(body, "status"),
            text_member(body, "provider_ref"), text_member(body, "error"));
        ctx.send_json({{"status", after}});
    } catch (const IdentityError& e) {
        // The outbox's own refusals become a 400 with their code; other exceptions pass through.
        refuse_code(400, e.code());
    }
}

}  // namespace

void register_gateway_routes(app::App& app) {
    const std::string tag = "guest-sms";
    app.route({"POST", "/internal/guest-sms/claim",
               "The SMS gateway leases the next waiting message (JSON: device_id)", tag},
              claim);
    app.route({"POST", "/internal/guest-sms/{message_id:int}/result",
               "The SMS gateway reports a lease: sent or failed (JSON: lease_token, status, "
               "provider_ref, error)",
               tag},
              result);
}

}  // namespace qm::guest_identity
