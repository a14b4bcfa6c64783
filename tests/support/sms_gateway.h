// A stand-in for the SMS gateway device: it speaks the outbox protocol over real HTTP to
// the server under test (claim, then a result for the lease), "sends" each message by
// appending it to a file of its own, and can die in the middle of a lease (it claims and
// never reports), as a crashed phone would.
//
// Thread-safety: one simulator per thread; several may run against one server at once.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

class SmsGateway {
  public:
    SmsGateway(int port, std::string token, std::string device_id, std::string sent_file = "");

    struct Message {
        int64_t id = 0;
        std::string lease_token, destination, body;
    };
    // One claim: the leased message, or nothing when the server answered 204. Any other
    // answer throws std::runtime_error.
    std::optional<Message> claim();
    // Reports on a lease: the HTTP status and the body of the answer.
    std::pair<int, std::string> report(const Message& m, const std::string& status,
                                       const std::string& provider_ref = "",
                                       const std::string& error = "");
    // Claims, "sends" (the file and `sent`) and reports "sent"; nothing when none waits.
    std::optional<Message> deliver_one();
    // Claims and reports "failed".
    std::optional<Message> fail_one(const std::string& error = "no signal");
    // Claims and is never heard of again about it: the lease runs out on the server.
    std::optional<Message> die_mid_lease() { return claim(); }

    std::vector<Message> sent;
    // In cloud mode the gateway comes over HTTPS: through the trusted loopback proxy, which
    // says so in X-Forwarded-Proto.
    bool via_https_proxy = false;

  private:
    httplib::Headers headers() const;
    httplib::Client client_;
    std::string token_, device_, file_;
};

}  // namespace qm::test
