// Guest order creation by 16 guests at once, against the same check and lines written by the
// till's own routes in the same run: a guest's POST /g/{slug}/orders (two lines with an
// option each, priced on the server, the whole cart tested against stock, the check, its
// lines and the order in one transaction) beside a cashier's POST /fnb/checks and two POST
// /fnb/checks/{id}/lines for the same items and options. Each side runs the same number of
// orders from 16 threads, in turns (till, guests, till, guests), each turn from a café with
// no open check. Prints orders per second, the median and 99th percentile of one order, and
// the ratio; asserts nothing.
//
// QM_BENCH_ORDERS sets the orders per thread and turn (default 20).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shop_support.h"
#include "storage/connection.h"
#include "util/strict.h"
#include "wrk_support.h"

namespace {

using nlohmann::json;
constexpr int kThreads = 16;
constexpr int kItems = 500;

int fail(const std::string& message) {
    std::cerr << "guest_order_bench: " << message << "\n";
    return 1;
}

struct Line {
    int64_t item = 0, modifier = 0;
};

struct Turn {
    double seconds = 0;
    std::vector<double> ms;  // one order each
    int failures = 0;
    std::string first_failure;
};

double pct(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Runs `one(thread, n)` per order from kThreads threads; each returns "" or why it failed.
template <typename One>
Turn run_turn(int per_thread, One one) {
    Turn t;
    std::mutex mu;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th)
        threads.emplace_back([&, th] {
            std::vector<double> mine;
            int bad = 0;
            std::string why;
            for (int n = 0; n < per_thread; ++n) {
                const auto a = std::chrono::steady_clock::now();
                const std::string err = one(th, n);
                const auto b = std::chrono::steady_clock::now();
                if (err.empty())
                    mine.push_back(std::chrono::duration<double, std::milli>(b - a).count());
                else if (++bad == 1)
                    why = err;
            }
            std::lock_guard lock(mu);
            t.ms.insert(t.ms.end(), mine.begin(), mine.end());
            t.failures += bad;
            if (t.first_failure.empty()) t.first_failure = why;
        });
    for (auto& th : threads)
        th.join();
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return t;
}

std::string token_of(int turn, int th, int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4000-8000-%012x", turn, th, n);
    return buf;
}

int bench(const std::string& data_dir, int) {
    int per_thread = 20;
    if (const char* s = std::getenv("QM_BENCH_ORDERS"); s && *s) {
        const auto v = qm::util::parse_int(s);
        if (!v || *v < 1 || *v > 10000) return fail("QM_BENCH_ORDERS must be 1 to 10000");
        per_thread = static_cast<int>(*v);
    }
    qm::bench::SignedInShop shop(data_dir);
    const int port = shop.port();
    const std::string cookie = shop.cookie();
    qm::bench::fill_cafe_menu(shop.db_path(), kItems, 60);
    {
        auto c = qm::storage::connect(shop.db_path());
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_slug', 'cafe')");
        // Ingredients for every order of the run: the stock test must pass, not refuse.
        c.run(
            "UPDATE lot SET qty_received = qty_received + 1e6, qty_remaining = qty_remaining + "
            "1e6");
    }
    shop.drain_background();
    httplib::Client client("127.0.0.1", port);
    auto menu = client.Get("/fnb/menu", {{"Cookie", cookie}});
    if (!menu || menu->status != 200) return fail("GET /fnb/menu did not answer");
    std::vector<Line> lines;
    const json parsed = json::parse(menu->body);
    for (const auto& it : parsed["items"]) {
        Line l{it["id"].get<int64_t>(), 0};
        for (const auto& g : it.value("modifier_groups", json::array()))
            if (!g["modifiers"].empty()) {
                l.modifier = g["modifiers"][0]["id"].get<int64_t>();
                break;
            }
        lines.push_back(l);
    }
    if (lines.size() < 32) return fail("the menu has too few items");

    auto line_json = [&](int k) {
        const Line& l = lines[static_cast<size_t>(k) % lines.size()];
        json ids = json::array();
        if (l.modifier) ids.push_back(l.modifier);
        return json{{"item_id", l.item}, {"qty", 1}, {"modifier_ids", ids}};
    };
    const std::string json_type = "application/json";
    // A guest's order: a fresh token and a fresh address for each (the per-address limits
    // are not what is measured).
    auto guest = [&](int turn) {
        return [&, turn](int th, int n) -> std::string {
            thread_local std::unique_ptr<httplib::Client> cl;
            if (!cl) {
                cl = std::make_unique<httplib::Client>("127.0.0.1", port);
                cl->set_read_timeout(60);
            }
            const json body = {{"order_token", token_of(turn, th, n)},
                               {"customer_name", "Guest"},
                               {"phone", "+99365000000"},
                               {"lines", {line_json(th * 2 + n), line_json(th * 2 + n + 1)}}};
            const std::string ip = "10." + std::to_string(turn) + "." + std::to_string(th) + "." +
                                   std::to_string(n % 250);
            auto r = cl->Post("/g/cafe/orders", {{"Accept", json_type}, {"X-Forwarded-For", ip}},
                              body.dump(), json_type);
            if (!r) return "no answer";
            return r->status == 200 ? "" : std::to_string(r->status) + " " + r->body;
        };
    };
    // The cashier's same order: the check, then its two lines.
    auto till = [&](int th, int n) -> std::string {
        thread_local std::unique_ptr<httplib::Client> cl;
        if (!cl) {
            cl = std::make_unique<httplib::Client>("127.0.0.1", port);
            cl->set_read_timeout(60);
        }
        const httplib::Headers h = {{"Cookie", cookie}, {"Accept", json_type}};
        auto r =
            cl->Post("/fnb/checks", h, R"({"label":"Guest","order_type":"takeaway"})", json_type);
        if (!r || r->status != 200) return r ? std::to_string(r->status) + " " + r->body : "none";
        const std::string path = "/fnb/checks/" +
                                 std::to_string(json::parse(r->body)["check_id"].get<int64_t>()) +
                                 "/lines";
        for (const int k : {th * 2 + n, th * 2 + n + 1}) {
            auto l = cl->Post(path, h, line_json(k).dump(), json_type);
            if (!l || l->status != 200) return l ? std::to_string(l->status) + " " + l->body : "-";
        }
        return "";
    };

    // A short warm-up of each side.
    run_turn(2, till);
    run_turn(2, guest(99));
    std::printf("%d threads, %d orders each per turn, two lines with an option each\n", kThreads,
                per_thread);
    std::printf("%-22s %10s %9s %9s %9s\n", "turn", "orders/s", "p50 ms", "p99 ms", "failed");
    double till_rate = 0, guest_rate = 0;
    // Every turn starts from a café with no open check, as a lunch hour would: the checks
    // of the turn before are voided outside the measurement (the stock test reads the
    // lines of every open check, so a pile of thousands would measure that pile).
    auto clear = [&] {
        auto c = qm::storage::connect(shop.db_path());
        c.run("UPDATE menu_check SET status = 'voided' WHERE status = 'open'");
    };
    for (int turn = 1; turn <= 2; ++turn) {
        for (const bool is_guest : {false, true}) {
            clear();
            const Turn t =
                is_guest ? run_turn(per_thread, guest(turn)) : run_turn(per_thread, till);
            const double rate = static_cast<double>(t.ms.size()) / t.seconds;
            (is_guest ? guest_rate : till_rate) += rate / 2;
            std::printf("%-22s %10.1f %9.2f %9.2f %9d\n",
                        (std::string(is_guest ? "guest order" : "till check + 2 lines") + " #" +
                         std::to_string(turn))
                            .c_str(),
                        rate, pct(t.ms, 0.5), pct(t.ms, 0.99), t.failures);
            if (t.failures) std::printf("  first failure: %s\n", t.first_failure.c_str());
        }
    }
    auto c = qm::storage::connect(shop.db_path());
    std::printf(
        "\nopen checks after the last turn: %lld\n",
        static_cast<long long>(
            c.scalar_i64("SELECT COUNT(*) FROM menu_check WHERE status = 'open'").value_or(0)));
    std::printf("guest orders/s ÷ till orders/s: %.2f\n",
                till_rate > 0 ? guest_rate / till_rate : 0);
    return 0;
}

}  // namespace

int main() {
    return qm::bench::run_wrk_bench("guest_order_bench", bench);
}
