#pragma once
// Test helper: a private home with a runtime root, an installed worker, a
// desktop mutation lease and a freshly prepared removal bundle whose plan
// removes dummy files under the home. Header-only; used by the tests here.

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/desktop_ops.h"
#include "uninstall_protocol/launch.h"
#include "uninstall_protocol/record_files.h"
#include "uninstall_protocol/terminal.h"
#include "common/files.h"
#include "common/process.h"
#include "common/testing/temp_home.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace quillmere::uninstall_protocol::testing {

using common::Json;

// The worker: the stand-in daemon's removal subcommands. From
// QUILLMERE_BIN_DIR when the test runner sets it, else beside this test
// binary (bin/tests/.. = bin).
inline fs::path worker_program()
{
    if (std::getenv("QUILLMERE_BIN_DIR"))
        return quillmere::testing::bin_dir() / "quillmere-agentd";
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillmere-agentd";
}

// The stand-in's control script, where the worker finds its test knobs: the
// worker runs with a cleared environment, so only the home folder leads
// there.
inline fs::path worker_script_path() { return fs::path(std::getenv("HOME")) / ".quillmere" / "standin" / "script.json"; }

// Scripts every later worker run (start and resume) with `knobs` (see
// standin/removal_worker.h for their names).
inline void script_worker(Json const& knobs)
{
    Json rules = Json::array();
    for (auto const* word : { "uninstall-worker", "uninstall-worker-resume" })
        rules.push_back({ { "cli", Json::array({ word }) }, { "worker", knobs } });
    fs::create_directories(worker_script_path().parent_path());
    common::write_file_atomically(worker_script_path(), common::dump_json(Json { { "rules", rules } })).value();
}

// Found through the test run's source folder: a compiler cache may rewrite
// the compiler's own paths relative to the build folder.
inline fs::path checker_script()
{
    if (std::getenv("QUILLMERE_SOURCE_DIR"))
        return quillmere::testing::source_dir() / "uninstall_protocol" / "testdata" / "check_bundle.mjs";
    return fs::path(__FILE__).parent_path() / "testdata" / "check_bundle.mjs";
}

inline void write_private(fs::path const& path, std::string_view bytes, mode_t mode = 0600)
{
    auto fd = create_private_file(path);
    ASSERT_TRUE(fd.has_value()) << path;
    ASSERT_TRUE(platform::write_all(fd->get(), bytes).has_value());
    ASSERT_TRUE(platform::flush_to_storage(fd->get()).has_value());
    ASSERT_TRUE(platform::change_mode(fd->get(), mode).has_value());
}

inline std::string file_text(fs::path const& path)
{
    return common::read_file(path).value_or("<missing>");
}

struct RemovalFixture {
    quillmere::testing::TempHome home;
    fs::path runtime_root;
    fs::path installed_worker;
    fs::path manifest;
    fs::path targets;
    PreparedBundle prepared;
    ReportPaths paths;
    Request request;
    std::vector<ActionSpec> actions;

    RemovalFixture()
    {
        runtime_root = home.path() / ".quillmere-desktop-runtime";
        fs::create_directories(runtime_root);
        fs::permissions(runtime_root, fs::perms::owner_all, fs::perm_options::replace);
        auto installed = home.path() / "installed";
        fs::create_directories(installed);
        fs::permissions(installed, fs::perms::owner_all, fs::perm_options::replace);
        installed_worker = installed / "quillmere-agentd";
        write_private(installed_worker, file_text(worker_program()), 0700);
        manifest = installed / "installed-via-quillmere.json";
        write_private(manifest, R"({"installed_by":"quillmere"})");
        targets = home.path() / "targets";
        fs::create_directories(targets / "folder" / "inner");
        common::write_file_atomically(targets / "note.txt", "dummy").value();
        common::write_file_atomically(targets / "folder" / "inner" / "data.bin", "payload").value();
    }

    // The default plan: remove one file and one folder under the home.
    Json default_plan() const
    {
        Json plan = Json::array();
        plan.push_back({ { "kind", "remove_file" }, { "target", (targets / "note.txt").native() } });
        plan.push_back({ { "kind", "remove_directory" }, { "target", (targets / "folder").native() } });
        return plan;
    }

    // Asks the worker program for its plan, as the desktop does.
    std::pair<std::vector<ActionSpec>, std::string> probe(Json const& plan, std::string const& digest) const
    {
        Json rules = Json::array({ { { "cli", Json::array({ "uninstall-worker-probe" }) },
                                     { "worker", { { "plan", plan } } } } });
        fs::create_directories(worker_script_path().parent_path());
        common::write_file_atomically(worker_script_path(), common::dump_json(Json { { "rules", rules } })).value();
        common::ProcessSpec spec;
        spec.program = worker_program().native();
        spec.args = { "uninstall-worker-probe", "--mode", "remove", "--plan-digest", digest };
        spec.unset_env = { "QUILLMERE_STANDIN_DIR", "QUILLMERE_ORVIK_ROOT_DIR" };
        auto run = common::run_process(spec);
        fs::remove(worker_script_path());
        EXPECT_TRUE(run && run->success()) << (run ? run->err + " exit " + std::to_string(run->exit_code) : run.error());
        auto answer = parse_record_json(common::trim(run->out));
        EXPECT_TRUE(answer.has_value());
        auto list = action_list_from_json((*answer)["actions"]);
        EXPECT_TRUE(list.has_value());
        return { *list, (*answer)["action_snapshot_hash"].get<std::string>() };
    }

    void write_desktop_lease(std::string const& owner_token, std::string const& plan_digest)
    {
        Json lease = Json::object();
        lease["schema"] = 1;
        lease["generation"] = prepared.paths.directory.filename().native().substr(kBundlePrefix.size());
        lease["owner_token"] = owner_token;
        lease["operation"] = "desktop_uninstall";
        lease["mode"] = "remove";
        lease["plan_digest"] = plan_digest;
        lease["report_path"] = prepared.paths.result.native();
        common::write_file_atomically(runtime_root / "active-mutation-lease.json", common::dump_json(lease)).value();
        auto lock = runtime_root / ".active-mutation-lease.update-lock";
        if (!fs::exists(lock))
            common::write_file_atomically(lock, "mutation-lease-update-lock-v1").value();
    }

    bool desktop_lease_present() const { return fs::exists(runtime_root / "active-mutation-lease.json"); }

    // Prepares the bundle, stages both worker copies and fills the request.
    void prepare(Json const& plan, Mode mode = Mode { Mode::Remove })
    {
        auto generation = common::random_hex(16);
        auto made = prepare_report_directory(runtime_root, generation);
        ASSERT_TRUE(made.has_value());
        prepared = *made;
        paths = prepared.paths;
        auto bytes = file_text(installed_worker);
        auto digest = sha256_bytes(bytes);
        auto stage_copy = [&](std::string_view prefix) {
            auto path = paths.directory / (std::string(prefix) + common::random_hex(16));
            write_private(path, bytes, 0600);
            auto fd = open_private_file(path, false);
            EXPECT_TRUE(harden_staged_worker(fd->get(), path).has_value());
            return object_identity(path, digest).value();
        };
        request.schema = 3;
        request.protocol = std::string(kProtocolName);
        request.generation = generation;
        request.owner_token = common::random_hex(16);
        request.mode = mode;
        request.plan_digest = common::sha256_hex("confirmed plan " + generation);
        request.runtime_root = runtime_root;
        request.runtime_root_identity = directory_identity(runtime_root).value();
        request.lease_platform_identity = prepared.lease_identity;
        request.update_lock_platform_identity = prepared.update_lock_identity;
        request.execution_lock_platform_identity = prepared.worker_lock_identity;
        request.report_path = paths.result;
        request.report_directory_identity = prepared.directory_identity;
        request.installed_manifest = object_identity(manifest, sha256_file(manifest).value()).value();
        request.installed_worker = object_identity(installed_worker, digest).value();
        request.runtime_worker = stage_copy(kRunCopyPrefix);
        request.runtime_recovery_worker = stage_copy(kRecoveryCopyPrefix);
        auto [specs, hash] = probe(plan, request.plan_digest);
        actions = specs;
        request.action_snapshot_hash = hash;
        request.created_at_unix_ms = unix_time_ms().value();
        request.deadline_unix_ms = request.created_at_unix_ms + 120000;
        write_desktop_lease(request.owner_token, request.plan_digest);
    }

    void create()
    {
        auto created = create_bundle(request, actions);
        ASSERT_TRUE(created.has_value()) << created.error();
    }

    // Every file of the bundle, name -> bytes.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> out;
        for (auto const& entry : fs::directory_iterator(paths.directory))
            out[entry.path().filename().native()] = file_text(entry.path());
        return out;
    }

    // Runs the independent checker over the bundle; "ok" or its refusal.
    std::string check(fs::path const& folder) const
    {
        common::ProcessSpec spec;
        spec.program = "node";
        spec.args = { checker_script().native(), folder.native() };
        auto run = common::run_process(spec);
        if (!run)
            return "not run: " + run.error();
        return std::string(common::trim(run->out + run->err));
    }
};

}
