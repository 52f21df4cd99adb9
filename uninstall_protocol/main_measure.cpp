// Measures what a removal costs the desktop: creating a bundle (preparation
// and creation, every file flushed), and verifying a lease log of 1,000
// lines. Prints the median of 20 runs of each. Works in a private temporary
// folder and removes it afterwards.

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/desktop_ops.h"
#include "uninstall_protocol/lease_state.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quillmere::uninstall_protocol;
using Clock = std::chrono::steady_clock;

namespace {

// Averages the two middle values, so the count must be even and not zero. For 20 runs these are
// the sorted values at indexes 9 and 10. The vector is taken by value, which leaves the caller's
// order alone.
double median_ms(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

// The file is written and flushed before it is identified, and the digest comes from the bytes in
// memory, so the file is not read back for it.
Result<ObjectIdentity> staged(fs::path const& path, std::string const& bytes)
{
    auto fd = create_private_file(path);
    if (!fd || !quillmere::platform::write_all(fd->get(), bytes) || !quillmere::platform::flush_to_storage(fd->get()))
        return contract_failure();
    return object_identity(path, sha256_bytes(bytes));
}

// A prepared and created bundle, as the desktop makes it.
Result<std::pair<ReportPaths, Request>> make_bundle(fs::path const& root, std::string const& worker_bytes,
                                                    ObjectIdentity const& manifest, ObjectIdentity const& installed,
                                                    double* elapsed_ms)
{
    auto generation = quillmere::common::random_hex(16);
    auto start = Clock::now();
    // Preparation has to come first: the request below takes its lock, lease and directory
    // identities from this result, and the worker copies go into the directory it made.
    auto prepared = prepare_report_directory(root, generation);
    if (!prepared)
        return std::unexpected(prepared.error());
    auto paused = Clock::now();
    auto run = staged(prepared->paths.directory / (std::string(kRunCopyPrefix) + quillmere::common::random_hex(16)),
                      worker_bytes);
    auto recovery = staged(
        prepared->paths.directory / (std::string(kRecoveryCopyPrefix) + quillmere::common::random_hex(16)), worker_bytes);
    if (!run || !recovery)
        return contract_failure();
    // The same vector is hashed for the request and handed to create_bundle, so the snapshot hash
    // and the actions agree.
    std::vector<ActionSpec> actions { { std::string(64, 'a'), ActionKind::RemoveFile, "/nowhere/file", {}, {} } };
    Request r;
    r.protocol = std::string(kProtocolName);
    r.generation = generation;
    r.owner_token = quillmere::common::random_hex(16);
    r.plan_digest = std::string(64, 'c');
    r.runtime_root = root;
    r.runtime_root_identity = directory_identity(root).value_or("");
    r.lease_platform_identity = prepared->lease_identity;
    r.update_lock_platform_identity = prepared->update_lock_identity;
    r.execution_lock_platform_identity = prepared->worker_lock_identity;
    r.report_path = prepared->paths.result;
    r.report_directory_identity = prepared->directory_identity;
    r.installed_manifest = manifest;
    r.installed_worker = installed;
    r.runtime_worker = *run;
    r.runtime_recovery_worker = *recovery;
    r.action_snapshot_hash = action_snapshot_hash(actions).value_or("");
    r.created_at_unix_ms = unix_time_ms().value_or(1);
    // The deadline is 120,000 ms, or two minutes, after the creation time and is derived from it
    // so that the two cannot drift apart.
    r.deadline_unix_ms = r.created_at_unix_ms + 120000;
    auto resumed = Clock::now();
    auto created = create_bundle(r, actions);
    auto end = Clock::now();
    if (!created)
        return std::unexpected(created.error());
    // Staging the worker copies is the caller's work, not the bundle's.
    auto total = (paused - start) + (end - resumed);
    *elapsed_ms = std::chrono::duration<double, std::milli>(total).count();
    return std::pair { *created, r };
}

}

int main()
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quillmere-measure-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    fs::path base(pattern);
    auto root = base / ".quillmere-desktop-runtime";
    auto installed_dir = base / "installed";
    fs::create_directories(root);
    fs::create_directories(installed_dir);
    // create_directories leaves the mode to the umask. With 022 that is 0755, and 0755 & 077 is
    // 055, which the private directory check refuses, so both folders are narrowed before any file
    // is created in them.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(installed_dir, fs::perms::owner_all, fs::perm_options::replace);
    std::string worker_bytes(1 << 20, 'w');
    auto manifest = staged(installed_dir / "installed-via-quillmere.json", "{}");
    auto installed = staged(installed_dir / "quillmere-agentd", worker_bytes);
    if (!manifest || !installed)
        return 1;

    std::vector<double> create_ms;
    std::pair<ReportPaths, Request> last;
    for (int i = 0; i < 20; ++i) {
        double elapsed = 0;
        auto made = make_bundle(root, worker_bytes, *manifest, *installed, &elapsed);
        if (!made) {
            std::fprintf(stderr, "bundle not created\n");
            return 1;
        }
        create_ms.push_back(elapsed);
        // Each round makes a new bundle under the same root; only the last is kept, for the log
        // measurements.
        last = *made;
    }

    // Grow the last bundle's log to 1,000 lines (a worker respawned again
    // and again before it started keeps appending at one stage).
    auto const& paths = last.first;
    auto const& request = last.second;
    {
        auto guard = update_guard(paths);
        if (!guard)
            return 1;
        auto current = read_lease(paths.lease).value();
        // The log already holds the line with sequence 0, so 999 appends bring it to 1,000 lines
        // and a last sequence of 999. Pid and start identity change with each line, which keeps
        // the records distinct.
        for (std::uint32_t line = 1; line < 1000; ++line) {
            Lease next = current;
            next.stage = LeaseStage::WorkerSpawned;
            next.worker_pid = 1000 + line;
            next.worker_start_identity = "linux:" + std::to_string(line) + ":" + std::string(64, 'e');
            next.worker_object_identity = request.runtime_worker;
            if (!append_lease_transition(paths.lease, current, next))
                return 1;
            // The append checks the caller's view against the log, so the lease just written has
            // to become the current one before the next round.
            current = next;
        }
    }
    std::vector<double> read_ms;
    std::vector<double> load_ms;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        auto lease = read_lease(paths.lease);
        auto middle = Clock::now();
        // load_lease reads the log again by itself, so its figure includes the cost of a
        // read_lease and is not an extra on top of it.
        auto loaded = load_lease(paths);
        auto end = Clock::now();
        // Checked after the last clock reading, so the test is not timed. Sequence 999 confirms
        // that the whole log was followed and not just a part of it.
        if (!lease || lease->transition_sequence != 999 || !loaded || !*loaded)
            return 1;
        read_ms.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
        load_ms.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
    }
    std::printf("create a bundle (prepare + create, all flushed): median %.2f ms of 20\n", median_ms(create_ms));
    std::printf("verify a 1,000-line lease log (read_lease): median %.2f ms of 20\n", median_ms(read_ms));
    std::printf("load the bundle state over it (load_lease): median %.2f ms of 20\n", median_ms(load_ms));
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, so cleaning up cannot spoil
    // figures already printed.
    fs::remove_all(base, ignored);
    return 0;
}
