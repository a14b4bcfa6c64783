#include "server/application.h"

#include <httplib.h>
#include <malloc.h>

#include "access/backup_routes.h"
#include "access/module.h"
#include "app/frame_routes.h"
#include "fnb/module.h"
#include "guest_identity/module.h"
#include "imports/module.h"
#include "inventory/module.h"
#include "money/module.h"
#include "money/party_ledger.h"
#include "reports/module.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/schema.h"
#include "storefront/module.h"
#include "trade/module.h"
#include "trade/parties.h"

namespace qm::server {

namespace {

// Each worker thread allocates from an arena of its own, and glibc hands the free top of
// an arena back to the kernel as soon as it passes 128 KiB: a request that opens a
// temporary b-tree (an IN list, a sort) frees its page cache at the end, the arena is
// trimmed (madvise), and the next request faults the same pages in again, about a tenth of
// an item search. Arenas keep up to 16 MiB free instead; blocks of 4 MiB or more are still
// mapped on their own and returned when freed.
void keep_worker_memory() {
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 16 << 20);
        return true;
    }();
    (void)done;
}

}  // namespace

// The composition root: every module, in the order their routes are matched. Schema steps
// are installed before the first connection is opened.
std::unique_ptr<app::App> build_application(app::Config config) {
    std::vector<app::Module> modules;
    modules.push_back(access::module());
    modules.push_back(money::module());
    modules.push_back(trade::module());
    modules.push_back(inventory::module());
    modules.push_back(fnb::module());
    modules.push_back(storefront::module());
    modules.push_back(reports::module());
    modules.push_back(imports::module());
    modules.push_back(guest_identity::module());
    std::vector<storage::SelfHealStep> steps;
    for (const auto& m : modules)
        steps.insert(steps.end(), m.schema_steps.begin(), m.schema_steps.end());
    storage::install_self_heal_steps(steps);
    // The party ledger sits below the documents whose pairs read it; each module hands in
    // how its documents are re-posted.
    money::ReplaySteps replays;
    for (const auto& m : modules)
        replays.insert(replays.end(), m.replay_steps.begin(), m.replay_steps.end());
    money::install_replay_steps(std::move(replays));
    for (const auto& m : modules)
        if (m.opening_balance_check) trade::install_opening_balance_check(m.opening_balance_check);

    auto a = std::make_unique<app::App>(std::move(config));
    // A page of an earlier module that shows a later one's fields knows them before its
    // routes are registered.
    for (const auto& m : modules)
        if (m.company_settings) a->company_settings.push_back(*m.company_settings);
    for (auto& m : modules)
        a->add_module(std::move(m));
    app::register_frame_routes(*a);
    if (!a->config().cloud) {
        storage::init_shop_database(
            a->config().db_path, a->config().schema,
            storage::MigrateOptions{a->config().mgr_pw, a->config().pos_pw, a->schema_steps()});
        // The day's copy is made as the shop opens, once it has been set up: in the
        // background, so the first page does not wait for a copy of the whole file.
        access::queue_auto_backup(*a, a->config().db_path);
    }
    return a;
}

HttpServer::HttpServer(const app::App& app, ConnectionLimits limits)
    : server_(std::make_unique<ConnectionServer>(limits)) {
    keep_worker_memory();
    // Without it every answer stalls on delayed ACKs (~40 ms a request).
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(100);
    server_->set_keep_alive_timeout(2);
    app.install(*server_);
}

// A std::thread destroyed while joinable ends the program, so the thread is joined here, after
// stop() has told its listening call to return.
HttpServer::~HttpServer() {
    stop();
    join();
}

bool HttpServer::bind(const std::string& host, int port) {
    if (!server_->bind_to_port(host, port)) return false;
    server_->widen_backlog();
    return true;
}
int HttpServer::bind_any(const std::string& host) {
    int port = server_->bind_to_any_port(host);
    if (port > 0) server_->widen_backlog();
    return port;
}
bool HttpServer::listen() {
    return server_->listen_after_bind();
}
void HttpServer::stop() {
    if (server_) server_->stop();
}
bool HttpServer::is_running() const {
    return server_->is_running();
}

void HttpServer::start_thread() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void HttpServer::join() {
    // The check lets join() be called twice, or without start_thread().
    if (thread_.joinable()) thread_.join();
}

}  // namespace qm::server
