#include "uninstall_protocol/bundle.h"

#include "uninstall_protocol/record_files.h"

#include <sys/stat.h>

namespace quillmere::uninstall_protocol {

Result<void> validate_paths(ReportPaths const& paths)
{
    if (auto ok = validate_private_directory(paths.runtime_root); !ok)
        return ok;
    if (auto ok = validate_private_directory(paths.directory); !ok)
        return ok;
    for (auto const* path : { &paths.request, &paths.journal, &paths.update_lock, &paths.worker_lock }) {
        auto fd = open_private_file(*path, false);
        if (!fd)
            return std::unexpected(fd.error());
        if (auto ok = validate_file_path_identity(fd->get(), *path); !ok)
            return ok;
    }
    return {};
}

Result<PreparedBundle> prepare_report_directory(fs::path const& runtime_root, std::string_view generation)
{
    if (auto ok = validate_private_directory(runtime_root); !ok)
        return std::unexpected(ok.error());
    auto paths = ReportPaths::for_generation(runtime_root, generation);
    if (!paths)
        return std::unexpected(paths.error());
    if (!platform::make_directory(paths->directory, 0700))
        return contract_failure();
    {
        auto folder = platform::open_directory_no_follow(paths->directory);
        if (!folder || !platform::change_mode(folder->get(), 0700))
            return contract_failure();
    }
    if (auto ok = validate_private_directory(paths->directory); !ok)
        return std::unexpected(ok.error());
    auto update_lock = create_lock_file(paths->update_lock);
    if (!update_lock)
        return std::unexpected(update_lock.error());
    auto worker_lock = create_lock_file(paths->worker_lock);
    if (!worker_lock)
        return std::unexpected(worker_lock.error());
    auto lease = create_private_file(paths->lease);
    if (!lease)
        return std::unexpected(lease.error());
    if (!platform::flush_to_storage(lease->get()))
        return contract_failure();
    auto lease_identity = file_handle_identity(lease->get());
    if (!lease_identity)
        return std::unexpected(lease_identity.error());
    if (auto ok = sync_directory(paths->directory); !ok)
        return std::unexpected(ok.error());
    auto folder_identity = directory_identity(paths->directory);
    if (!folder_identity)
        return std::unexpected(folder_identity.error());
    return PreparedBundle { *paths, *folder_identity, *lease_identity, *update_lock, *worker_lock };
}

Result<Request> load_request(ReportPaths const& paths)
{
    if (auto ok = validate_paths(paths); !ok)
        return std::unexpected(ok.error());
    auto bytes = read_record_bytes(paths.request);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto json = parse_record_json(*bytes);
    if (!json)
        return contract_failure();
    auto request = request_from_json(*json);
    if (!request)
        return contract_failure();
    if (auto ok = validate_request(*request); !ok)
        return std::unexpected(ok.error());
    auto live = entry_exists(paths.lease);
    auto final = entry_exists(paths.lease_final);
    if (!live || !final || *live == *final)
        return contract_failure();
    auto const& lease_path = *live ? paths.lease : paths.lease_final;
    if (!same_path(request->report_path, paths.result) || !same_path(request->runtime_root, paths.runtime_root))
        return contract_failure();
    auto root_identity = directory_identity(paths.runtime_root);
    if (!root_identity)
        return std::unexpected(root_identity.error());
    if (*root_identity != request->runtime_root_identity)
        return contract_failure();
    auto folder_identity = directory_identity(paths.directory);
    if (!folder_identity)
        return std::unexpected(folder_identity.error());
    if (*folder_identity != request->report_directory_identity)
        return contract_failure();
    std::pair<fs::path const*, std::string const*> const pinned[] = {
        { &lease_path, &request->lease_platform_identity },
        { &paths.update_lock, &request->update_lock_platform_identity },
        { &paths.worker_lock, &request->execution_lock_platform_identity },
    };
    for (auto const& [path, expected] : pinned) {
        auto fd = open_private_file(*path, false);
        if (!fd)
            return std::unexpected(fd.error());
        auto identity = file_handle_identity(fd->get());
        if (!identity)
            return std::unexpected(identity.error());
        if (*identity != *expected)
            return contract_failure();
    }
    auto lease = read_lease(lease_path);
    if (!lease)
        return std::unexpected(lease.error());
    auto request_json = request_to_json(*request);
    if (!request_json)
        return std::unexpected(request_json.error());
    auto identity = serialized_identity(paths.request, *request_json);
    if (!identity)
        return std::unexpected(identity.error());
    if (!(lease->request_identity == *identity))
        return contract_failure();
    return request;
}

UpdateGuard::~UpdateGuard()
{
    if (m_handle.valid())
        platform::unlock(m_handle.get());
}

Result<UpdateGuard> update_guard(ReportPaths const& paths)
{
    auto fd = open_private_file(paths.update_lock, true);
    if (!fd)
        return std::unexpected(fd.error());
    if (!platform::lock_exclusive(fd->get()))
        return contract_failure();
    UpdateGuard guard(std::move(*fd));
    if (auto ok = validate_file_path_identity(guard.m_handle.get(), paths.update_lock); !ok)
        return std::unexpected(ok.error());
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    auto identity = file_handle_identity(guard.m_handle.get());
    if (!identity || *identity != request->update_lock_platform_identity)
        return contract_failure();
    return guard;
}

}
