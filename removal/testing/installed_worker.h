#pragma once
// Test helper: a private home holding an installed removal worker (the
// signed stand-in daemon, copied owner-only) and the installation record
// that names it, so the daemon locator finds it through the record.

#include "runtime/agentd_locator.h"
#include "uninstall_protocol/private_files.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace quillmere::removal::testing {

namespace fs = std::filesystem;
using common::Json;

inline fs::path standin_program() { return quillmere::testing::bin_dir() / "quillmere-agentd"; }

struct InstalledWorker {
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv no_desktop_override { "QUILLMERE_DESKTOP_AGENTD_BIN", std::nullopt };
    quillmere::testing::ScopedEnv no_shared_override { "QUILLMERE_AGENTD_BIN", std::nullopt };
    quillmere::testing::ScopedEnv no_control_dir { "QUILLMERE_STANDIN_DIR", std::nullopt };
    quillmere::testing::ScopedEnv no_orvik_root { "QUILLMERE_ORVIK_ROOT_DIR", std::nullopt };
    fs::path worker;
    fs::path record;

    explicit InstalledWorker(fs::path const& program = standin_program())
    {
        auto folder = home.path() / "Applications" / "Quillmere";
        fs::create_directories(folder);
        worker = folder / "quillmere-agentd";
        fs::copy_file(program, worker);
        fs::permissions(worker, fs::perms(0700), fs::perm_options::replace);
        auto dot = home.path() / ".quillmere";
        fs::create_directories(dot);
        fs::permissions(dot, fs::perms(0700), fs::perm_options::replace);
        record = dot / "installed-via-quillmere.json";
        write_record(entry());
    }

    // The daemon's entry as the installer writes it.
    Json entry() const
    {
        return Json { { "category", "binary" },
                      { "component", "agentd" },
                      { "path", worker.native() },
                      { "sha256", common::sha256_file_hex(worker).value() },
                      { "digest_algorithm", "sha256" } };
    }

    void write_record(Json const& agentd_entry, int format_version = 2) const
    {
        Json text { { "format_version", format_version }, { "entries", Json::array({ agentd_entry }) } };
        common::write_file_atomically(record, common::dump_json(text)).value();
        fs::permissions(record, fs::perms(0600), fs::perm_options::replace);
    }

    // Scripts the stand-in (as worker and probe) through its control folder
    // in the home, the one the worker's cleared environment still finds.
    void script(Json const& rules) const
    {
        auto path = home.path() / ".quillmere" / "standin" / "script.json";
        fs::create_directories(path.parent_path());
        common::write_file_atomically(path, common::dump_json(Json { { "rules", rules } })).value();
    }

    fs::path runtime_root() const { return home.path() / ".quillmere-desktop-runtime"; }
};

}
