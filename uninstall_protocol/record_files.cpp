#include "uninstall_protocol/record_files.h"

#include "uninstall_protocol/private_files.h"

namespace quillmere::uninstall_protocol {

using common::Json;

Result<ObjectIdentity> write_new_json(fs::path const& path, Json const& record)
{
    auto bytes = canonical_json(record);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (bytes->size() > kLargestRecordFile)
        return contract_failure();
    auto name = final_name(path);
    if (!name || path.parent_path().empty())
        return contract_failure();
    auto bound = open_bound_directory(path.parent_path());
    if (!bound)
        return std::unexpected(bound.error());
    auto fd = create_private_file_in_mode(*bound, path, 0600);
    if (!fd)
        return std::unexpected(fd.error());
    if (auto ok = write_whole_private_file(fd->get(), path, *bytes); !ok)
        return std::unexpected(ok.error());
    if (auto ok = sync_directory_handle(bound->handle.get()); !ok)
        return std::unexpected(ok.error());
    if (auto ok = validate_bound_directory(*bound); !ok)
        return std::unexpected(ok.error());
    return object_identity_from_file(fd->get(), path, sha256_bytes(*bytes));
}

Result<std::string> read_record_bytes(fs::path const& path)
{
    auto fd = open_private_file(path, false);
    if (!fd)
        return std::unexpected(fd.error());
    auto first_identity = file_handle_identity(fd->get());
    if (!first_identity)
        return std::unexpected(first_identity.error());
    auto first = platform::status_of(fd->get());
    if (!first || static_cast<std::uint64_t>(first->st_size) > kLargestRecordFile)
        return contract_failure();
    auto bytes = platform::read_to_end(fd->get(), static_cast<std::size_t>(first->st_size));
    if (!bytes)
        return contract_failure();
    auto second = platform::status_of(fd->get());
    if (!second || !same_file_metadata(*first, *second) || bytes->size() != static_cast<std::size_t>(second->st_size))
        return contract_failure();
    auto again = file_handle_identity(fd->get());
    if (!again || *again != *first_identity)
        return contract_failure();
    auto at_path = file_identity_at_path(path);
    if (!at_path || *at_path != *first_identity)
        return contract_failure();
    return std::move(*bytes);
}

Result<Json> read_json(fs::path const& path)
{
    auto bytes = read_record_bytes(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    return parse_record_json(*bytes);
}

Result<ObjectIdentity> serialized_identity(fs::path const& path, Json const& record)
{
    auto bytes = canonical_json(record);
    if (!bytes)
        return std::unexpected(bytes.error());
    return object_identity(path, sha256_bytes(*bytes));
}

}
