// The consolidated workbook on a year of a busy café (cafe_year.h): built for the last
// month and for the whole year (the ledger sheet stops at its cap), set against writing the
// same cells with libxlsxwriter alone in the same run (read back from the built file, then
// written plainly: no formats, no banner, no queries), so the ratio is what the reports'
// queries and the house style cost on top of the library. Peak memory is the high-water mark
// (VmHWM, reset before the build) of a fresh child process building the same workbook, and
// this process's growth during its own build. The year's workbook is streamed (constant
// memory); the plain writer keeps its cells in memory. The goal is under 10 s and under 200 MB.
// Prints figures and ratios; asserts nothing.
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/document.hpp>
#include <orcus/spreadsheet/factory.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cafe_year.h"
#include "reports/workbooks.h"
#include "storage/connection.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long vm_kb(const char* field) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
    return -1;
}

// Lets VmHWM start again from the current resident size.
void reset_peak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

struct CellAt {
    int row, col;
    bool text;
    double number;
    std::string value;
};

// Every sheet's cells, through orcus's check dump ("sheet/row/col:type:value").
std::vector<std::pair<std::string, std::vector<CellAt>>> cells_of(const std::string& bytes) {
    orcus::spreadsheet::document doc{{1048576, 16384}};
    orcus::spreadsheet::import_factory factory{doc};
    orcus::orcus_xlsx app{&factory};
    app.read_stream(bytes);
    std::vector<std::pair<std::string, std::vector<CellAt>>> out;
    for (size_t i = 0; i < doc.get_sheet_count(); ++i)
        out.push_back({std::string(doc.get_sheet_name(static_cast<int>(i))), {}});
    std::ostringstream os;
    doc.dump_check(os);
    const std::string d = os.str();
    size_t pos = 0;
    while (pos < d.size()) {
        size_t best = out.size();
        for (size_t i = 0; i < out.size(); ++i)
            if (d.compare(pos, out[i].first.size() + 1, out[i].first + "/") == 0 &&
                (best == out.size() || out[i].first.size() > out[best].first.size()))
                best = i;
        if (best == out.size()) break;
        pos += out[best].first.size() + 1;
        size_t slash = d.find('/', pos), colon = d.find(':', slash);
        CellAt c{std::stoi(d.substr(pos, slash - pos)),
                 std::stoi(d.substr(slash + 1, colon - slash - 1)), false, 0, ""};
        size_t tcolon = d.find(':', colon + 1);
        const std::string type = d.substr(colon + 1, tcolon - colon - 1);
        pos = tcolon + 1;
        if (type == "string") {
            c.text = true;
            for (++pos; pos < d.size() && d[pos] != '"'; ++pos) {
                if (d[pos] == '\\') ++pos;
                c.value += d[pos];
            }
            ++pos;
        }
        size_t eol = d.find('\n', pos);
        if (eol == std::string::npos) eol = d.size();
        if (type == "numeric") c.number = std::stod(d.substr(pos, eol - pos));
        pos = eol + 1;
        if (type == "string" || type == "numeric") out[best].second.push_back(std::move(c));
    }
    return out;
}

// The same cells written with libxlsxwriter and nothing else.
double plain_write_ms(const std::vector<std::pair<std::string, std::vector<CellAt>>>& sheets,
                      const std::string& path, size_t* bytes) {
    const auto t0 = Clock::now();
    lxw_workbook* wb = workbook_new(path.c_str());
    for (const auto& [name, cells] : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
        for (const auto& c : cells)
            if (c.text)
                worksheet_write_string(ws, c.row, c.col, c.value.c_str(), nullptr);
            else
                worksheet_write_number(ws, c.row, c.col, c.number, nullptr);
    }
    workbook_close(wb);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    *bytes = fs::file_size(path);
    return ms;
}

}  // namespace

int main() {
    try {
        const std::string year_file = qm::bench::cafe_year_file();
        std::string tmpl = (fs::temp_directory_path() / "qm-exports-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        const std::string db_path = tmpl + "/quillmar.db";
        fs::copy_file(year_file, db_path);
        auto c = qm::storage::connect(db_path);
        const std::string first = c.scalar_text("SELECT MIN(doc_date) FROM sale")->substr(0, 10);
        const std::string last = c.scalar_text("SELECT MAX(doc_date) FROM sale")->substr(0, 10);
        const std::string month = *c.scalar_text("SELECT date(?, 'start of month')", last);
        std::printf("the year: %lld sales, %lld ledger lines, %lld audit rows; %s to %s\n",
                    static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM sale")),
                    static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM gl_entry")),
                    static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM audit")),
                    first.c_str(), last.c_str());
        std::printf(
            "\npeak MB: a fresh process's high-water mark for the build; growth: this process's "
            "peak above its resident size before the build; then that peak itself\n");
        std::printf("%-6s | %9s %9s %9s %9s | %9s | %8s | %9s %9s | %s\n", "period", "ours ms",
                    "peak MB", "growth", "in-run", "plain ms", "ratio", "cells", "MB file",
                    "plain MB");
        const std::vector<std::pair<std::string, std::string>> periods = {{"month", month},
                                                                          {"year", first}};
        // Fresh children first, before this process has read anything large.
        std::map<std::string, long> child_peaks;
        for (const auto& [label, start] : periods) {
            // The same build in a fresh child first: the peak a server process reaches for it
            // from a cold start, untouched by what this process read before.
            long child_peak = -1;
            {
                int fds[2];
                if (pipe(fds) != 0) throw std::runtime_error("pipe");
                const pid_t pid = fork();
                if (pid == 0) {
                    close(fds[0]);
                    auto cc = qm::storage::connect(db_path);
                    reset_peak();
                    const bool trace = std::getenv("QM_BENCH_TRACE") != nullptr;
                    auto tick = Clock::now();
                    const std::string b = qm::reports::consolidated_workbook(
                        cc, start, last, last, [&](int, int, const std::string& part) {
                            const auto now = Clock::now();
                            if (trace)
                                std::fprintf(
                                    stderr, "  %-22s %7.0f ms, RSS after %6.1f MB\n", part.c_str(),
                                    std::chrono::duration<double, std::milli>(now - tick).count(),
                                    vm_kb("VmRSS:") / 1024.0);
                            tick = now;
                        });
                    long kb = vm_kb("VmHWM:");
                    if (write(fds[1], &kb, sizeof kb) != sizeof kb) _exit(1);
                    _exit(b.empty() ? 1 : 0);
                }
                close(fds[1]);
                if (read(fds[0], &child_peak, sizeof child_peak) != sizeof child_peak)
                    child_peak = -1;
                close(fds[0]);
                int status = 0;
                waitpid(pid, &status, 0);
            }
            child_peaks[label] = child_peak;
        }
        for (const auto& [label, start] :
             std::vector<std::pair<std::string, std::string>>{{"month", month}, {"year", first}}) {
            const long child_peak = child_peaks.at(label);
            reset_peak();
            const long rss0 = vm_kb("VmRSS:");
            const auto t0 = Clock::now();
            int parts = 0;
            const std::string bytes = qm::reports::consolidated_workbook(
                c, start, last, last, [&](int done, int, const std::string&) { parts = done; });
            const double ours =
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            const long peak = vm_kb("VmHWM:");
            // The same cells read back from the in-memory form (orcus reads a streamed
            // workbook's inline text as empty).
            const auto cells =
                cells_of(qm::reports::consolidated_workbook(c, start, last, last, {}, false));
            size_t n = 0;
            for (const auto& s : cells)
                n += s.second.size();
            size_t plain_bytes = 0;
            const double plain = plain_write_ms(cells, tmpl + "/plain.xlsx", &plain_bytes);
            std::printf(
                "%-6s | %9.0f %9.1f %9.1f %9.1f | %9.0f | %7.2fx | %9zu %9.2f | %.2f  (%d "
                "parts)\n",
                label.c_str(), ours, child_peak / 1024.0, (peak - rss0) / 1024.0, peak / 1024.0,
                plain, ours / plain, n, bytes.size() / 1048576.0, plain_bytes / 1048576.0, parts);
        }
        fs::remove_all(tmpl);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exports_bench: %s\n", e.what());
        return 1;
    }
}
