#include "server/application.h"

#include <httplib.h>

#include "access/signin.h"
#include "app/frame_routes.h"
#include "fnb/schema.h"
#include "inventory/lots_routes.h"
#include "inventory/routes.h"
#include "money/accounts_routes.h"
#include "money/routes.h"
#include "storage/schema.h"
#include "trade/purchases_routes.h"
#include "trade/routes.h"

namespace qm::server {

std::unique_ptr<app::App> build_application(app::Config config) {
    storage::install_self_heal_steps(fnb::ensure_fnb_step);
    auto a = std::make_unique<app::App>(std::move(config));
    a->fnb_self_heal = fnb::ensure_fnb_step;
    access::install(*a);
    access::register_routes(*a);
    money::register_routes(*a);
    money::register_account_routes(*a);
    trade::register_routes(*a);
    trade::register_purchase_routes(*a);
    inventory::register_routes(*a);
    inventory::register_lot_routes(*a);
    app::register_frame_routes(*a);
    if (!a->config().cloud)
        storage::init_shop_database(
            a->config().db_path, a->config().schema,
            storage::MigrateOptions{a->config().mgr_pw, a->config().pos_pw, fnb::ensure_fnb_step});
    return a;
}

HttpServer::HttpServer(const app::App& app) : server_(std::make_unique<httplib::Server>()) {
    // Without it every answer stalls on delayed ACKs (~40 ms a request).
    server_->set_tcp_nodelay(true);
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_keep_alive_max_count(100);
    server_->set_keep_alive_timeout(2);
    app.install(*server_);
}

HttpServer::~HttpServer() {
    stop();
    join();
}

bool HttpServer::bind(const std::string& host, int port) {
    return server_->bind_to_port(host, port);
}
int HttpServer::bind_any(const std::string& host) {
    return server_->bind_to_any_port(host);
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
    if (thread_.joinable()) thread_.join();
}

}  // namespace qm::server
