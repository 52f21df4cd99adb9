/*
 * Decides whether a located daemon may act as the removal worker, and copies an accepted one. The
 * checks go from the record's claims to the files' modes, the digest and the signature, and the
 * first failure chooses the sentence returned. The findings travel in a TrustedWorkerSource, which
 * copy_trusted_worker compares with the file again before and after copying, since it may have
 * changed in between.
 */
#include "removal/trusted_worker.h"
#include "removal/texts.h"
#include "removal/worker_signature.h"

#include "uninstall_protocol/private_files.h"
#include "common/text.h"
#include "platform/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::removal {

namespace fs = std::filesystem;
namespace up = uninstall_protocol;
using runtime::agentd_locator::AgentdSource;
using runtime::agentd_locator::LocatedAgentd;

namespace {

// Closes its descriptor on every way out of a function. It must not be copied, or both copies
// would close the same number.
struct Fd {
    int fd { -1 };
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool same_size_and_time(struct stat const& a, struct stat const& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The whole content, in the kernel where it can, else through a buffer.
bool copy_content(int from, int to, off_t size)
{
    // copy_file_range moves `offset` and leaves the source's own position alone, while the
    // target's position advances. After a fallback partway, pread goes on at `offset` and the
    // writes continue where the target stands. An empty file skips both loops and succeeds.
    off_t offset = 0;
    while (offset < size) {
        auto sent = ::copy_file_range(from, &offset, to, nullptr, static_cast<std::size_t>(size - offset), 0);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break;
        // Zero means the source ended before `size` bytes: it was cut short after being measured.
        if (sent <= 0)
            return false;
    }
    std::string buffer(1u << 20, '\0');
    while (offset < size) {
        auto got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (!platform::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return false;
        offset += got;
    }
    return true;
}

}

std::expected<void, std::string> validate_installed_worker_file(fs::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(kWorkerUnreadable);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(kInstalledWorkerChanged);
    // Mask 0122 requires the owner's execute bit and forbids writing by group and others: 0755
    // leaves 0100 and passes, 0770 leaves 0120 and fails. A second hard link would be another name
    // through which the same content could be changed.
    if (info.st_uid != ::geteuid() || (info.st_mode & 0122) != 0100 || info.st_nlink != 1)
        return std::unexpected(kWorkerNotTrusted);
    return {};
}

std::expected<void, std::string> validate_installed_manifest_file(fs::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(kRecordUnreadable);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(kRecordChanged);
    // Others may read the record but not write it: 0644 leaves 0 and passes, 0620 leaves 0020 and
    // fails.
    if (info.st_nlink != 1 || (info.st_mode & 0022) != 0 || info.st_uid != ::geteuid())
        return std::unexpected(kRecordNotPrivate);
    return {};
}

std::expected<TrustedWorkerSource, std::string> trusted_controlled_worker_source(LocatedAgentd const& located)
{
    if (located.source != AgentdSource::InstalledViaRecord)
        return std::unexpected(kWorkerNotVerified);
    if (!located.installed_via)
        return std::unexpected(kRecordMissing);
    if (located.installed_via->format_version < 2)
        return std::unexpected(kRecordTooOld);
    auto entry = located.installed_via->agentd_binary();
    if (!entry)
        return std::unexpected(kWorkerMissing);
    auto worker_path = runtime::agentd_locator::expand_path(entry->path);
    // The record and the locator must agree on one absolute path, or the checks below would judge
    // a file other than the one located.
    if (!worker_path.is_absolute() || !up::same_path(worker_path, fs::path(located.path)))
        return std::unexpected(kInstalledWorkerChanged);
    if (!entry->sha256 || !common::is_hex(*entry->sha256, 64))
        return std::unexpected(kNoWorkerIdentity);
    if (entry->digest_algorithm && *entry->digest_algorithm != "sha256")
        return std::unexpected(kIdentityFormat);
    // The digests are compared as text below, and the record may use capitals.
    auto expected = common::to_lower_ascii(*entry->sha256);
    if (auto ok = validate_installed_worker_file(worker_path); !ok)
        return std::unexpected(ok.error());
    if (auto ok = validate_installed_manifest_file(located.installed_via_path); !ok)
        return std::unexpected(ok.error());
    // A digest that can't be computed is not refused here; object_identity gets to supply the
    // error. Hashing before the signature check makes altered bytes report as changed content, not
    // as a bad signature.
    if (auto digest = up::sha256_file(worker_path); digest && *digest != expected)
        return std::unexpected(kWorkerContentChanged);
    auto identity = up::object_identity(worker_path, expected);
    if (!identity) {
        // A readable file whose digest differs is the changed tool, not an
        // unreadable one.
        if (auto digest = up::sha256_file(worker_path); digest && *digest != expected)
            return std::unexpected(kWorkerContentChanged);
        return std::unexpected(identity.error());
    }
    if (identity->sha256 != expected)
        return std::unexpected(kWorkerContentChanged);
    if (auto signed_ok = verify_controlled_worker_signature(worker_path); !signed_ok)
        return std::unexpected(signed_ok.error());
    auto manifest_sha256 = up::sha256_file(located.installed_via_path);
    if (!manifest_sha256)
        return std::unexpected(manifest_sha256.error());
    return TrustedWorkerSource { worker_path, located.installed_via_path, *manifest_sha256, identity->sha256,
                                 *identity };
}

std::expected<up::ObjectIdentity, std::string> copy_trusted_worker(TrustedWorkerSource const& source,
                                                                   fs::path const& destination)
{
    // The installed worker need not be private (0755 is fine): it is
    // identified again as the installed file it was verified as.
    auto still = up::object_identity(source.worker_path, source.worker_sha256);
    if (!still)
        return std::unexpected(still.error());
    if (!(*still == source.worker_identity) || still->platform_identity != source.worker_identity.platform_identity)
        return std::unexpected(kRemovalWorkerChanged);
    Fd from { ::open(source.worker_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) };
    if (from.fd < 0)
        return std::unexpected(kRemovalWorkerChanged);
    struct stat before {};
    if (::fstat(from.fd, &before) != 0)
        return std::unexpected(gateway_uncertain());
    // O_EXCL refuses a name that exists, even a link, without touching it. Read access is needed
    // because the copy is identified through this same descriptor at the end.
    Fd to { ::open(destination.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700) };
    if (to.fd < 0)
        return std::unexpected(kCopyNotPrepared);
    if (!copy_content(from.fd, to.fd, before.st_size) || ::fsync(to.fd) != 0)
        return std::unexpected(kCopyNotPrepared);
    if (!up::harden_staged_worker(to.fd, destination))
        return std::unexpected(kCopyNotProtected);
    struct stat after {};
    if (::fstat(from.fd, &after) != 0)
        return std::unexpected(gateway_uncertain());
    if (!same_size_and_time(before, after))
        return std::unexpected(kChangedWhilePrepared);
    // Size and time can match while the bytes differ, so the source is identified again. Going
    // through the open descriptor ties the result to the file that was copied, even if the path
    // now names another.
    auto reread = up::object_identity_from_open_file(from.fd, source.worker_path, source.worker_sha256);
    if (!reread)
        return std::unexpected(reread.error());
    if (!(*reread == source.worker_identity) || reread->platform_identity != source.worker_identity.platform_identity)
        return std::unexpected(kChangedWhilePrepared);
    auto parent = destination.parent_path();
    if (parent.empty())
        return std::unexpected(gateway_uncertain());
    // The fsync above covers the file's content; the folder is synced as well so that the new name
    // survives a crash.
    if (!up::durably_sync_private_directory(parent))
        return std::unexpected(kCopyNotPrepared);
    return up::object_identity_from_open_file(to.fd, destination, source.worker_sha256);
}

}
