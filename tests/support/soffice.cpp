/*
 * Converts workbooks to CSV and back by running LibreOffice as a child process. Each conversion
 * makes a scratch directory with a home, an output directory, the input file and a log, waits for
 * the command to end, reads the results into memory and removes the directory. A conversion that
 * fails shows in the returned value: `ok` is false, or the bytes are empty.
 */
#include "soffice.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qm::test {

namespace fs = std::filesystem;

std::optional<std::string> soffice_path() {
    // The variable wins only when it names an existing file; otherwise the search goes on through
    // PATH.
    if (const char* env = std::getenv("QM_SOFFICE"); env && *env && fs::exists(env))
        return std::string(env);
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path p = fs::path(dir) / "soffice";
        // An empty PATH entry is skipped, as it would turn into a bare "soffice" looked up in the
        // current directory.
        if (!dir.empty() && fs::exists(p)) return p.string();
    }
    return std::nullopt;
}

SofficeCsv soffice_to_csv(const std::string& soffice, std::string_view xlsx_bytes) {
    SofficeCsv out;
    // The process id keeps parallel test processes apart, and the address of a local keeps apart
    // calls running at the same time in one process.
    fs::path dir = fs::temp_directory_path() / ("qm-soffice-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<uintptr_t>(&out)));
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "out");
    {
        // The inner block closes the stream, so the whole file is on disk before the converter
        // opens it.
        std::ofstream f(dir / "book.xlsx", std::ios::binary);
        f.write(xlsx_bytes.data(), static_cast<std::streamsize>(xlsx_bytes.size()));
    }
    // A home of its own: a profile shared with another run would lock, and the filter
    // options (UTF-8, every sheet) are LibreOffice's CSV ones.
    std::string cmd = "HOME='" + (dir / "home").string() + "' '" + soffice +
                      "' --headless --norestore --convert-to "
                      "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,"
                      "false,-1' --outdir '" +
                      (dir / "out").string() + "' '" + (dir / "book.xlsx").string() + "' > '" +
                      (dir / "log").string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    {
        std::ifstream log(dir / "log");
        std::stringstream ss;
        ss << log.rdbuf();
        out.log = ss.str();
    }
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        std::string name = e.path().filename().string();
        if (name.rfind("book-", 0) != 0 || e.path().extension() != ".csv") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        // Cuts the 5 characters of "book-" and the 4 of ".csv": "book-Sales.csv" has 14, so 5 are
        // taken from position 5, "Sales".
        out.sheets[name.substr(5, name.size() - 9)] = ss.str();
    }
    // The exit status alone is not enough: at least one sheet must have come out and the log must
    // not mention an error.
    out.ok = rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0 && !out.sheets.empty() &&
             out.log.find("Error") == std::string::npos;
    // With an error code the removal does not throw, so a failed cleanup cannot lose the result.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

std::string soffice_csv_to_xlsx(const std::string& soffice, std::string_view csv) {
    fs::path dir =
        fs::temp_directory_path() / ("qm-soffice-csv-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(reinterpret_cast<uintptr_t>(&csv)));
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "out");
    {
        std::ofstream f(dir / "book.csv", std::ios::binary);
        f.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    }
    // The input options repeat the first four fields of the export above, so both directions read
    // and write the same CSV form.
    std::string cmd = "HOME='" + (dir / "home").string() + "' '" + soffice +
                      "' --headless --norestore --infilter='CSV:44,34,76,1' --convert-to xlsx "
                      "--outdir '" +
                      (dir / "out").string() + "' '" + (dir / "book.csv").string() + "' > '" +
                      (dir / "log").string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::string bytes;
    // The exit code means something only after a normal exit, hence the order of the checks. If
    // the output file is missing, the read yields nothing and the result stays empty.
    if (rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) {
        std::ifstream f(dir / "out" / "book.xlsx", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        bytes = ss.str();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return bytes;
}

}  // namespace qm::test
