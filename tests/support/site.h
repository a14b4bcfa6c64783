// A signed-in site for tests that talk HTTP: the real server on a loopback port whose shop
// was set up through the wizard, and one signed-in browser per user, all reading English.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "refusal.h"
#include "storage/db.h"
#include "testing.h"

namespace qm::test {

// A form body, each value URL-encoded.
std::string form(std::initializer_list<std::pair<std::string, std::string>> fields);
std::string form(const std::vector<std::pair<std::string, std::string>>& fields);

struct SiteUser {
    std::string name, role, sections;  // sections: comma-separated, empty for the role's own
};

// The real server (desktop mode) whose shop "Shop" (base currency TMT) was set up through
// the wizard by the administrator "boss" (password "secret1"), and the given users (password
// "pass1234") added to it; every one has a browser of its own, signed in and reading English.
class SignedInSite {
  public:
    static constexpr const char* kAdmin = "boss";
    static constexpr const char* kAdminPassword = "secret1";
    static constexpr const char* kPassword = "pass1234";
    // A manager "mara" and a cashier "till".
    static std::vector<SiteUser> default_users();

    explicit SignedInSite(const std::vector<SiteUser>& users = default_users(),
                          TestServer::Setup setup = {}, const app::Env& extra_env = {});

    TestServer& server() { return server_; }
    int port() const { return server_.port(); }
    // A new connection to the site's shop database.
    storage::Db shop();
    // Adds a user (password "pass1234") and signs it in.
    void add_user(const SiteUser& user);
    // The signed-in browser of a user ("boss" included).
    Browser& as(const std::string& name);
    // A new browser reading English, signed in as `name` with its password (or `password`
    // when given); a new signed-out browser when `name` is empty.
    std::unique_ptr<Browser> sign_in(const std::string& name,
                                     const std::optional<std::string>& password = std::nullopt);
    int64_t user_id(const std::string& name);

    // A page as a browser asks for it (Accept: text/html).
    httplib::Result page(const std::string& who, const std::string& path);
    httplib::Result post_form(const std::string& who, const std::string& path,
                              const std::string& body);
    // A JSON call (Content-Type and Accept: application/json).
    httplib::Result post_json(const std::string& who, const std::string& path,
                              const std::string& body);

  private:
    TestServer server_;
    std::map<std::string, std::unique_ptr<Browser>> browsers_;
};

// Records a staff session with the cookie id `sid` for `user_id` on the server's side, as
// sign-in does, for tests that build their session cookie themselves.
void record_staff_session(storage::Db& c, int64_t user_id, const std::string& sid);

// The fixture of suites that talk to a signed-in site. A suite names its users by
// overriding `users()`; the site is built in SetUp.
struct SiteTest : ::testing::Test {
    std::unique_ptr<SignedInSite> site;

    virtual std::vector<SiteUser> users() const { return SignedInSite::default_users(); }
    void SetUp() override { site = std::make_unique<SignedInSite>(users()); }

    int port() const { return site->port(); }
    storage::Db shop() { return site->shop(); }
    Browser& b(const std::string& who) { return site->as(who); }
    httplib::Result html(const std::string& who, const std::string& path) {
        return site->page(who, path);
    }
    int64_t user_id(const std::string& who) { return site->user_id(who); }
    static std::string detail(const httplib::Result& r) { return test::detail(r); }
};

}  // namespace qm::test
