/*
 * Checks configuration loading, the session key and the legacy database rename against real files.
 * Each test owns a temporary directory and passes its settings as an Env map, so cases do not
 * share files or depend on variables set in the shell. Within a test the steps build on each
 * other: later checks reuse the files that earlier calls left behind, so their order matters.
 */
#include "app/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing.h"

using namespace qm;
using namespace qm::app;
namespace fs = std::filesystem;

namespace {
// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next call looks at it. An existing file is replaced, not appended to.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
// A file that is missing reads as "", so comparing with non-empty text also proves that the file
// exists.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Config, EnvironmentNamesDefaultsAndModes) {
    test::TempDir dir;
    Env env{
        {"QUILLMAR_DATA_DIR", ""}, {"OVEK_DATA_DIR", dir.file("legacy")}, {"QUILLMAR_SECRET", "s"}};
    Config c = load_config(env, test::resources_dir());
    EXPECT_EQ(c.data, dir.file("legacy"));  // an empty new name falls back to the legacy one
    EXPECT_EQ(c.db_path, dir.file("legacy") + "/quillmar.db");
    EXPECT_FALSE(c.cloud);
    EXPECT_EQ(c.max_tenants, 2000);
    EXPECT_EQ(c.trusted_proxies, "127.0.0.1/32,::1/128");
    EXPECT_FALSE(c.schema.empty());
    EXPECT_FALSE(fs::exists(c.companies_dir));  // created in cloud mode only

    // Cloud mode needs exactly "1". Neither "true" nor " 1" with its leading space switches it on,
    // so a mistyped value leaves the program in desktop mode.
    for (auto [value, cloud] :
         {std::pair{"1", true}, {"true", false}, {" 1", false}, {"", false}, {"0", false}}) {
        env = {{"QUILLMAR_DATA_DIR", dir.file("d")},
               {"QUILLMAR_CLOUD", value},
               {"QUILLMAR_SECRET", "s"}};
        EXPECT_EQ(load_config(env, test::resources_dir()).cloud, cloud) << "'" << value << "'";
    }
    // All five rounds share directory d, and only the "1" round creates this folder; the later
    // desktop rounds leave it in place.
    EXPECT_TRUE(fs::is_directory(dir.file("d/companies")));

    env = {{"QUILLMAR_DATA_DIR", dir.file("e")},
           {"PUBLIC_BASE_URL", "https://shop.example//"},
           {"QUILLMAR_MGR_PW", ""},
           {"OVEK_MGR_PW", "old"},
           {"QUILLMAR_SECRET", "s"}};
    c = load_config(env, test::resources_dir());
    // Both trailing slashes are removed, so a path starting with "/" can be appended without
    // doubling it.
    EXPECT_EQ(c.public_base_url, "https://shop.example");
    EXPECT_EQ(c.mgr_pw, "old");
}

TEST(Config, RefusesToStartWithoutSchemaOrDataDirectory) {
    test::TempDir dir;
    fs::create_directories(dir.file("base"));
    Env env{{"QUILLMAR_DATA_DIR", dir.file("data")}, {"QUILLMAR_SECRET", "s"}};
    try {
        // The base directory exists but is empty and the data directory can be created, which
        // leaves schema.sql as the one reason to fail. The message must name it.
        load_config(env, dir.file("base"));
        FAIL() << "started without schema.sql";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("schema.sql"), std::string::npos);
    }
    write(dir.file("file"), "x");
    // A regular file stands where a parent directory is needed. Unlike a permission bit, this
    // makes creation fail even when the tests run as root.
    env["QUILLMAR_DATA_DIR"] = dir.file("file/sub");
    EXPECT_THROW(load_config(env, test::resources_dir()), std::runtime_error);
}

TEST(SessionSecret, GeneratedOnceWithOwnerOnlyPermissions) {
    test::TempDir dir;
    std::string first = session_secret({}, dir.path());
    EXPECT_EQ(first.size(), 64u);
    struct stat st {};
    ASSERT_EQ(stat(dir.file(".session_secret").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(session_secret({}, dir.path()), first);  // a restart keeps users signed in
    // The key file already exists here, so this shows that a variable wins over the stored key;
    // the next check shows that the new name wins over the legacy one.
    EXPECT_EQ(session_secret({{"OVEK_SECRET", "legacy"}}, dir.path()), "legacy");
    EXPECT_EQ(session_secret({{"QUILLMAR_SECRET", "new"}, {"OVEK_SECRET", "legacy"}}, dir.path()),
              "new");
    write(dir.file(".session_secret"), "  kept-key \n");
    // Surrounding whitespace is trimmed, so a key file edited by hand with a final newline still
    // works.
    EXPECT_EQ(session_secret({}, dir.path()), "kept-key");
    // An unwritable folder gives a key for this process only.
    std::string fallback = session_secret({}, dir.file("missing/dir"));
    EXPECT_TRUE(fallback.starts_with("quillmar-process-"));
    // Nothing could be stored, so a second call cannot find the first key and makes another.
    EXPECT_NE(fallback, session_secret({}, dir.file("missing/dir")));
}

TEST(LegacyRename, MovesDatabaseWithItsLogTogetherOrNotAtAll) {
    test::TempDir dir;
    write(dir.file("ovek.db"), "db");
    write(dir.file("ovek.db-wal"), "wal");
    EXPECT_TRUE(rename_legacy_db(dir.path()));
    EXPECT_EQ(read(dir.file("quillmar.db")), "db");
    EXPECT_EQ(read(dir.file("quillmar.db-wal")), "wal");
    EXPECT_FALSE(fs::exists(dir.file("ovek.db")));
    EXPECT_FALSE(fs::exists(dir.file("quillmar.db-shm")));

    // Both names present: nothing moves.
    write(dir.file("ovek.db"), "other");
    EXPECT_FALSE(rename_legacy_db(dir.path()));
    EXPECT_EQ(read(dir.file("ovek.db")), "other");
    EXPECT_EQ(read(dir.file("quillmar.db")), "db");
}

TEST(LegacyRename, AFailedMoveUndoesTheOthers) {
    test::TempDir dir;
    write(dir.file("ovek.db"), "db");
    write(dir.file("ovek.db-wal"), "wal");
    write(dir.file("ovek.db-shm"), "shm");
    int calls = 0;
    // Refuses only sources ending in "-wal" and really renames the others, so moves made before
    // the failure, and the moves back, take effect on disk.
    auto failing_wal = [&](const std::string& from, const std::string& to) {
        ++calls;
        if (from.ends_with("-wal")) return false;
        return std::rename(from.c_str(), to.c_str()) == 0;
    };
    EXPECT_FALSE(rename_legacy_db(dir.path(), failing_wal));
    EXPECT_EQ(read(dir.file("ovek.db")), "db");  // moved back
    EXPECT_EQ(read(dir.file("ovek.db-wal")), "wal");
    EXPECT_EQ(read(dir.file("ovek.db-shm")), "shm");
    EXPECT_FALSE(fs::exists(dir.file("quillmar.db")));

    // A stray log under the new name would be taken for the database's own: keep the old name.
    write(dir.file("quillmar.db-wal"), "stray");
    EXPECT_FALSE(rename_legacy_db(dir.path()));
    EXPECT_TRUE(fs::exists(dir.file("ovek.db")));
    EXPECT_FALSE(fs::exists(dir.file("quillmar.db")));
}
