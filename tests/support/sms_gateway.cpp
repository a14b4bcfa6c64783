/*
 * Plays the device's end of the message queue over HTTP. A claim hands out a message with a lease
 * token, and the report on it must send that token back; delivering and failing a message are both
 * built from these two calls. A server that cannot be reached throws, while the status of a report
 * is returned to the caller.
 */
#include "sms_gateway.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qm::test {

using nlohmann::json;

SmsGateway::SmsGateway(int port, std::string token, std::string device_id, std::string sent_file)
    : client_("127.0.0.1", port),
      token_(std::move(token)),
      device_(std::move(device_id)),
      file_(std::move(sent_file)) {
    client_.set_tcp_nodelay(true);
    client_.set_read_timeout(30, 0);
}

httplib::Headers SmsGateway::headers() const {
    httplib::Headers h = {{"Authorization", "Bearer " + token_}};
    // Read anew for each request, so a test can switch the flag between calls.
    if (via_https_proxy) h.emplace("X-Forwarded-Proto", "https");
    return h;
}

std::optional<SmsGateway::Message> SmsGateway::claim() {
    const httplib::Headers h = headers();
    auto r = client_.Post("/internal/guest-sms/claim", h, json{{"device_id", device_}}.dump(),
                          "application/json");
    if (!r) throw std::runtime_error("the gateway could not reach the server");
    if (r->status == 204) return std::nullopt;
    if (r->status != 200)
        throw std::runtime_error("claim answered " + std::to_string(r->status) + ": " + r->body);
    const json j = json::parse(r->body);
    // `at` throws when a field is missing, so an incomplete answer never becomes a half-filled
    // message.
    return Message{j.at("id").get<int64_t>(), j.at("lease_token").get<std::string>(),
                   j.at("destination_e164").get<std::string>(), j.at("body").get<std::string>()};
}

std::pair<int, std::string> SmsGateway::report(const Message& m, const std::string& status,
                                               const std::string& provider_ref,
                                               const std::string& error) {
    const httplib::Headers h = headers();
    json body = {{"lease_token", m.lease_token}, {"status", status}};
    // The optional fields are left out when empty, so the server sees no key instead of an empty
    // text.
    if (!provider_ref.empty()) body["provider_ref"] = provider_ref;
    if (!error.empty()) body["error"] = error;
    auto r = client_.Post("/internal/guest-sms/" + std::to_string(m.id) + "/result", h, body.dump(),
                          "application/json");
    if (!r) throw std::runtime_error("the gateway could not reach the server");
    return {r->status, r->body};
}

std::optional<SmsGateway::Message> SmsGateway::deliver_one() {
    auto m = claim();
    if (!m) return m;
    if (!file_.empty()) {
        std::ofstream out(file_, std::ios::app);
        out << m->destination << '\t' << m->body << '\n';
    }
    // Recorded before the report, so a message whose report is refused still counts as sent here.
    // The reference comes from the message id (id 7 gives "sim-7"), so a second delivery of the
    // same message repeats it.
    sent.push_back(*m);
    const auto [status, body] = report(*m, "sent", "sim-" + std::to_string(m->id));
    if (status != 200) throw std::runtime_error("the sent report answered " + body);
    return m;
}

std::optional<SmsGateway::Message> SmsGateway::fail_one(const std::string& error) {
    auto m = claim();
    // A failed message is written neither to the file nor to `sent`.
    if (m) report(*m, "failed", "", error);
    return m;
}

}  // namespace qm::test
