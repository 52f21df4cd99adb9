/*
 * Keeps installs and uninstalls for one user from running at the same time, using an flock on a
 * small file that also stores a generation number. The entry point finds the lock layout and,
 * depending on whether the process is root, takes the lock in a shared folder or in the account's
 * own. Taking it means checking the folder and the file, locking, checking again, and raising the
 * generation before a guard is handed out. The guard keeps the descriptor, and its destruction
 * releases the lock. Root and the account each look at the other's lock after taking their own, so
 * that order must stay.
 */
#include "provision/exclusion_guard.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision {

namespace {

using Kind = InstallLockKind;

// put_le writes the lowest byte first, so a slot in the file begins with the bytes G, F, M, Q.
constexpr std::uint32_t kMagic = (std::uint32_t('Q') << 24) | (std::uint32_t('M') << 16) | (std::uint32_t('F') << 8) | 'G';
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kCheckKey = 0x51554c4c4d465443ull; // fixed for every fence reader and writer

// Both steps, the shifted xor and the multiplication by an odd constant, can be undone in 64 bits,
// so two different generations never share a check value. Changing the key or a step makes every
// slot already on disk decode as invalid.
std::uint64_t check_of(std::uint64_t generation)
{
    std::uint64_t x = generation ^ kCheckKey;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

// Appends the low `bytes` bytes of value, lowest first, whatever the byte order of the machine:
// 0x0102 with 4 bytes becomes 02 01 00 00.
void put_le(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The reverse of put_le. The caller must make sure that at + bytes lies within `in`, as nothing is
// checked here. The cast to unsigned char keeps a byte such as 0xff from being sign-extended over
// the higher bits.
std::uint64_t get_le(std::string_view in, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

std::string sys(int code) { return std::strerror(code); }
InstallLockError err(std::string text, Kind kind) { return { std::move(text), kind }; }

// A wanted mode with a special bit, such as 01777, must match in all twelve bits. Without one only
// the permission bits count, so a set-group-id folder of mode 02755 passes for 0755. With
// create_parent, 0700 passes too, because that is what a folder looks like between its creation
// and the final fchmod.
bool mode_matches(mode_t mode, std::uint32_t wanted, bool create_parent)
{
    if (wanted & 07000) {
        if ((mode & 07777) == wanted)
            return true;
    } else if ((mode & 0777) == wanted) {
        return true;
    }
    return create_parent && (mode & 0777) == 0700;
}

// Returns only once the slot has been synced, so callers can rely on one slot being on disk before
// they touch the other. `label` appears only in the message for a failed sync.
std::expected<void, InstallLockError> write_slot(int fd, int slot, std::uint64_t generation, char const* label)
{
    auto bytes = encode_fence_slot(generation);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may take fewer bytes than asked, so the offset moves on by `done` within the
        // slot. An interrupted call is repeated, while a write of zero bytes is an error because
        // the loop would otherwise never end.
        auto wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(slot * kFenceSlotSize + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return std::unexpected(err("persist exclusion generation slot: " + sys(errno), Kind::Failed));
        if (wrote == 0)
            return std::unexpected(err("persist exclusion generation slot made no progress", Kind::Failed));
        done += static_cast<std::size_t>(wrote);
    }
    if (::fdatasync(fd) != 0)
        return std::unexpected(err(std::string("persist exclusion ") + label + ": " + sys(errno), Kind::Failed));
    return {};
}

// Raises the stored generation by one and returns the new value. It must run under the lock, with
// a size read under the lock, or two processes could hand out the same number.
std::expected<std::uint64_t, InstallLockError> advance_generation(int fd, off_t size)
{
    // In an empty file slot 1 gets generation 0 first. If the process stops there, slot 0 reads as
    // zero bytes and fails the magic check, and the next run continues from 0. A completed run
    // leaves 1 in both slots.
    if (size == 0) {
        if (auto wrote = write_slot(fd, 1, 0, "baseline slot"); !wrote)
            return std::unexpected(wrote.error());
        if (auto wrote = write_slot(fd, 0, 1, "candidate generation slot"); !wrote)
            return std::unexpected(wrote.error());
        if (auto wrote = write_slot(fd, 1, 1, "mirrored generation slot"); !wrote)
            return std::unexpected(wrote.error());
        return 1;
    }
    // A longer file is read only up to two slots. A shorter one can still be used if its first
    // slot is whole; with less than one slot neither is decoded and the result is Corrupt.
    std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(size), kFenceFileSize);
    std::string bytes(want, '\0');
    auto got = ::pread(fd, bytes.data(), want, 0);
    if (got < 0)
        return std::unexpected(err("read durable exclusion generations: " + sys(errno), Kind::Failed));
    if (static_cast<std::size_t>(got) < want)
        return std::unexpected(err("durable exclusion generation read was short", Kind::Corrupt));
    std::optional<std::uint64_t> slot0, slot1;
    if (want >= kFenceSlotSize)
        slot0 = decode_fence_slot(std::string_view(bytes).substr(0, kFenceSlotSize));
    if (want >= kFenceFileSize)
        slot1 = decode_fence_slot(std::string_view(bytes).substr(kFenceSlotSize, kFenceSlotSize));
    if (!slot0 && !slot1)
        return std::unexpected(err("both durable exclusion generation slots are invalid", Kind::Corrupt));
    // On a tie slot 0 counts as the newest. From 5 and 5, slot 1 gets 6 first and then slot 0. If
    // the process stops in between, the slots hold 5 and 6, slot 1 is the newest, and the next run
    // writes 7 into slot 0.
    int newest = (slot0 && (!slot1 || *slot0 >= *slot1)) ? 0 : 1;
    std::uint64_t current = newest == 0 ? *slot0 : *slot1;
    // Adding one here would wrap to 0 and make the generation run backwards.
    if (current == UINT64_MAX)
        return std::unexpected(err("durable exclusion generation is exhausted", Kind::Corrupt));
    std::uint64_t next = current + 1;
    // The older slot is overwritten first, so the newest valid number stays on disk until its
    // successor has been synced. A half-written candidate fails its check and the other slot still
    // counts.
    if (auto wrote = write_slot(fd, 1 - newest, next, "candidate generation slot"); !wrote)
        return std::unexpected(wrote.error());
    if (auto wrote = write_slot(fd, newest, next, "mirrored generation slot"); !wrote)
        return std::unexpected(wrote.error());
    return next;
}

}

// Layout of a slot: magic (4 bytes), version (4), generation (8), check (8), all lowest byte
// first. That makes 24 bytes, and decode_fence_slot accepts only kFenceSlotSize of them, so the
// two have to change together.
std::string encode_fence_slot(std::uint64_t generation)
{
    std::string out;
    put_le(out, kMagic, 4);
    put_le(out, kVersion, 4);
    put_le(out, generation, 8);
    put_le(out, check_of(generation), 8);
    return out;
}

std::optional<std::uint64_t> decode_fence_slot(std::string_view slot)
{
    // The size is compared first because get_le reads without a bounds check.
    if (slot.size() != kFenceSlotSize || get_le(slot, 0, 4) != kMagic || get_le(slot, 4, 4) != kVersion)
        return std::nullopt;
    auto generation = get_le(slot, 8, 8);
    if (get_le(slot, 16, 8) != check_of(generation))
        return std::nullopt;
    return generation;
}

// Takes over a descriptor whose file is already locked and whose generation is already written;
// nothing is locked here.
InstallUninstallExclusionGuard::InstallUninstallExclusionGuard(std::filesystem::path path, std::uint64_t generation,
                                                               platform::FileDescriptor file, bool created_leaf)
    : m_path(std::move(path)), m_generation(generation), m_file(std::move(file)), m_created_leaf(created_leaf)
{
}

// The explicit unlock frees the lock even if a forked child still shares the open file; closing
// alone would leave it held until the last copy is closed. The lock file itself stays in place.
InstallUninstallExclusionGuard::~InstallUninstallExclusionGuard()
{
    if (m_file.valid())
        ::flock(m_file.get(), LOCK_UN);
}

// Returns a guard, an error, or FenceMissing when the folder or file is absent and the policy does
// not allow creating it. The folder is checked by path, opened, and compared with what was
// checked; from then on the file is reached through the folder's descriptor.
FenceOutcome acquire_install_uninstall_exclusion_with_parent(std::filesystem::path const& parent, std::string const& leaf,
                                                             std::uint32_t uid, std::uint32_t gid, ParentPolicy policy)
{
    // A slash would lead out of the checked folder, and a NUL would cut the name short when it is
    // passed as a C string.
    if (leaf.empty() || leaf.find('/') != std::string::npos || leaf.find('\0') != std::string::npos)
        return err("install/uninstall exclusion leaf is not a single path component", Kind::Failed);
    struct stat before {};
    bool created_parent = false;
    if (::lstat(parent.c_str(), &before) != 0) {
        if (errno != ENOENT)
            return err("inspect exclusion directory: " + sys(errno), Kind::Failed);
        if (!policy.create_parent)
            return FenceMissing {};
        if (::mkdir(parent.c_str(), 0700) != 0) {
            // EEXIST means another process made the folder after the lstat. It then counts as an
            // existing folder, and its mode is checked like any other.
            if (errno != EEXIST)
                return err("create install/uninstall exclusion directory " + parent.string() + ": " + sys(errno),
                           Kind::Failed);
        } else {
            created_parent = true;
        }
    }
    // Looks again because `before` holds nothing useful after a mkdir.
    if (::lstat(parent.c_str(), &before) != 0)
        return err("inspect exclusion directory: " + sys(errno), Kind::Failed);
    bool owner_ok = before.st_uid == policy.owner_uid && before.st_gid == policy.owner_gid;
    if (!S_ISDIR(before.st_mode) || !owner_ok
        || (!created_parent && !mode_matches(before.st_mode, policy.mode, policy.create_parent))) {
        // A folder with the right owner but mode 0700 is one that its creator has not yet opened
        // up to the final mode. A caller that may not create the folder gets Transitional for it
        // rather than Untrusted.
        bool transitional = S_ISDIR(before.st_mode) && owner_ok && (before.st_mode & 07777) == 0700 && !policy.create_parent;
        return err("install/uninstall exclusion parent has the wrong identity or mode",
                   transitional ? Kind::Transitional : Kind::Untrusted);
    }
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        int code = errno;
        return err("open exclusion directory: " + sys(code),
                   code == ENOTDIR || code == ELOOP ? Kind::Untrusted : Kind::Failed);
    }
    platform::FileDescriptor folder(dir);
    struct stat opened {};
    if (::fstat(dir, &opened) != 0)
        return err("inspect opened exclusion directory: " + sys(errno), Kind::Failed);
    // Device and inode tie the opened folder to the one inspected by path, so a swap between the
    // two calls is noticed. A folder created just now skips the mode check, as it has not received
    // its final mode.
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino || opened.st_uid != before.st_uid
        || opened.st_gid != before.st_gid
        || (!created_parent && !mode_matches(opened.st_mode, policy.mode, policy.create_parent)))
        return err("install/uninstall exclusion parent changed during retained open", Kind::Untrusted);

    bool is_root = ::geteuid() == 0;
    bool created_leaf = false;
    int fd = -1;
    int const plain = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (policy.create_leaf) {
        // O_EXCL makes it certain whether this call created the file, which created_leaf() later
        // reports. An existing file falls through to the plain open below.
        fd = ::openat(dir, leaf.c_str(), plain | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            created_leaf = true;
            // The umask can take bits away from the mode given to openat, and the check below
            // requires exactly 0600.
            if (::fchmod(fd, 0600) != 0) {
                // Saved because close may overwrite errno.
                int code = errno;
                ::close(fd);
                return err("set exclusion fence mode: " + sys(code), Kind::Failed);
            }
        } else if (errno != EEXIST) {
            return err("secure-create exclusion fence: " + sys(errno), Kind::Failed);
        }
    }
    if (fd < 0) {
        fd = ::openat(dir, leaf.c_str(), plain);
        if (fd < 0) {
            int code = errno;
            if (code == ENOENT && !policy.create_leaf)
                return FenceMissing {};
            Kind kind = Kind::Failed;
            // The file existed for the exclusive create and is gone now, so another process is at
            // work on it.
            if (code == ENOENT) {
                kind = Kind::Active;
            } else if (code == EACCES || code == EPERM) {
                struct stat leaf_info {};
                // An empty file owned by root is one that a root process has created but not yet
                // handed to the user. An unprivileged caller is refused access to it for that
                // short time, hence Transitional.
                bool empty_root_file = ::fstatat(dir, leaf.c_str(), &leaf_info, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISREG(leaf_info.st_mode) && leaf_info.st_size == 0 && leaf_info.st_uid == 0;
                kind = empty_root_file && !is_root ? Kind::Transitional : Kind::Untrusted;
            } else if (code == ENXIO || code == EISDIR || code == ELOOP || code == EOPNOTSUPP) {
                // The name leads to something other than a regular file, for example a symbolic
                // link (ELOOP) or a directory (EISDIR).
                kind = Kind::Untrusted;
            }
            return err("secure-open exclusion fence: " + sys(code), kind);
        }
    }
    platform::FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return err("inspect exclusion fence: " + sys(errno), Kind::Failed);
    // Root may also find an empty root-owned file here, either created above or left by a run that
    // stopped before the fchown. It is accepted and gets its owner below.
    bool fresh_root_file = info.st_size == 0 && info.st_uid == 0 && info.st_gid == 0 && is_root;
    bool owned = info.st_uid == uid && info.st_gid == gid;
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_mode & 0777) != 0600 || (!fresh_root_file && !owned)) {
        bool transitional = S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_size == 0 && info.st_uid == 0 && !is_root;
        return err("install/uninstall exclusion fence is not a private single-link owner file",
                   transitional ? Kind::Transitional : Kind::Untrusted);
    }
    // Does not wait: a lock held elsewhere is reported as Active at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        return err("install/uninstall mutation is already active: " + sys(code),
                   code == EWOULDBLOCK ? Kind::Active : Kind::Failed);
    }
    // The owner changes only after the lock is taken, so the user cannot open the file and lock it
    // first.
    if (fresh_root_file && !owned && ::fchown(fd, uid, gid) != 0)
        return err("finalize exclusion fence owner: " + sys(errno), Kind::Failed);
    // Size and owner are read again under the lock. Another holder may have filled the file since
    // the first fstat, and an outdated size of 0 would make advance_generation start over at 1.
    if (::fstat(fd, &info) != 0)
        return err("inspect locked exclusion fence: " + sys(errno), Kind::Failed);
    if (info.st_uid != uid || info.st_gid != gid)
        return err("locked exclusion fence owner does not match the target user", Kind::Untrusted);
    // Between the open and the flock a previous holder may have removed the file. The lock would
    // then sit on an unlinked inode while another process locks a new file of the same name, so
    // the path must still lead to this inode.
    struct stat again {};
    if (::fstatat(dir, leaf.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != info.st_dev
        || again.st_ino != info.st_ino || again.st_nlink != 1)
        return err("locked exclusion fence path was unlinked or replaced", Kind::Active);
    auto generation = advance_generation(fd, info.st_size);
    if (!generation)
        return generation.error();
    // The final mode comes last, after the file has its owner and generation. It also completes a
    // folder that an earlier run left at 0700.
    if (policy.create_parent) {
        struct stat sealed {};
        if (::fstat(dir, &sealed) != 0)
            return err("inspect exclusion parent before seal: " + sys(errno), Kind::Failed);
        if ((sealed.st_mode & 07777) != policy.mode && ::fchmod(dir, policy.mode) != 0)
            return err("seal exclusion parent mode: " + sys(errno), Kind::Failed);
    }
    // Syncing the file does not make its name durable; a newly created entry needs the folder
    // synced as well.
    if (::fsync(dir) != 0)
        return err("persist exclusion directory: " + sys(errno), Kind::Failed);
    return InstallUninstallExclusionGuard(parent / leaf, *generation, std::move(file), created_leaf);
}

// Stricter than advance_generation, which can go on from one valid slot: here the size must be
// exact and both slots valid and equal. An update that stopped halfway, such as 5 and 6, is an
// error.
std::expected<std::uint64_t, std::string> read_exclusion_generation_record(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected("inspect active exclusion generation: " + sys(errno));
    if (info.st_size != static_cast<off_t>(kFenceFileSize))
        return std::unexpected(std::string("active exclusion generation does not contain two durable slots"));
    std::string bytes(kFenceFileSize, '\0');
    auto got = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (got < 0)
        return std::unexpected("read active exclusion generation: " + sys(errno));
    if (static_cast<std::size_t>(got) < bytes.size())
        return std::unexpected(std::string("active exclusion generation read was short"));
    auto left = decode_fence_slot(std::string_view(bytes).substr(0, kFenceSlotSize));
    if (!left)
        return std::unexpected(std::string("active exclusion generation left slot is invalid"));
    auto right = decode_fence_slot(std::string_view(bytes).substr(kFenceSlotSize));
    if (!right)
        return std::unexpected(std::string("active exclusion generation right slot is invalid"));
    if (*left != *right)
        return std::unexpected(std::string("active exclusion generation durable slots disagree"));
    return *left;
}

// Tells whether someone holds the account's own lock by trying to take it and letting go at once.
// An flock also conflicts with one taken through another open in the same process, so a caller
// that holds the account lock itself would get true.
std::expected<bool, InstallLockError> account_lock_is_held(LockLayout const& layout, std::uint32_t uid)
{
    int dir = ::open(layout.account.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return std::unexpected(err("open account lock folder: " + sys(errno), Kind::Failed));
    platform::FileDescriptor folder(dir);
    struct stat info {};
    if (::fstat(dir, &info) != 0)
        return std::unexpected(err("inspect account lock folder: " + sys(errno), Kind::Failed));
    if ((info.st_mode & 07777) != 01777 || info.st_uid != 0 || info.st_gid != 0)
        return std::unexpected(err("account lock folder has the wrong identity or mode", Kind::Untrusted));
    auto const& leaf = layout.account.leaf;
    if (leaf.find('\0') != std::string::npos)
        return std::unexpected(err("account lock leaf contains NUL", Kind::Failed));
    struct stat first {};
    if (::fstatat(dir, leaf.c_str(), &first, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        return std::unexpected(err("inspect account lock: " + sys(errno), Kind::Failed));
    }
    // The folder is writable for everyone, so a file with another owner or type is not taken for
    // this account's lock.
    if (!S_ISREG(first.st_mode) || first.st_uid != uid)
        return false;
    // Without O_NONBLOCK, a FIFO put in place after the check would make this open wait for a
    // writer.
    int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(err("install/uninstall mutation is already active: lock file changed while it was checked: "
                                       + sys(errno),
                                   Kind::Active));
    platform::FileDescriptor file(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return std::unexpected(
            err("install/uninstall mutation is already active: inspect opened lock file: " + sys(errno), Kind::Active));
    if (!S_ISREG(opened.st_mode) || opened.st_dev != first.st_dev || opened.st_ino != first.st_ino || opened.st_uid != uid)
        return std::unexpected(
            err("install/uninstall mutation is already active: lock file changed while it was checked", Kind::Active));
    if (!read_exclusion_generation_record(fd))
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return true;
        return std::unexpected(err("probe account lock: " + sys(errno), Kind::Failed));
    }
    ::flock(fd, LOCK_UN);
    return false;
}

// Root uses the shared lock, creating it if needed, and then probes the account lock. An account
// uses the shared lock if it exists; otherwise it takes its own and then looks for a shared one.
// If the account finds no shared file, root creates it later and its probe meets the account lock,
// so both cannot go ahead together.
std::expected<InstallUninstallExclusionGuard, InstallLockError>
acquire_install_uninstall_exclusion_in(LockLayout const& layout, std::uint32_t uid, std::uint32_t gid, bool as_root)
{
    auto const held_text = "install/uninstall mutation is already active: the account's own lock is held";
    if (as_root) {
        auto shared = acquire_install_uninstall_exclusion_with_parent(layout.shared.folder, layout.shared.leaf, uid, gid,
                                                                      { 0, 0, 0755, true, true });
        if (std::holds_alternative<FenceMissing>(shared))
            return std::unexpected(err("install/uninstall lock folder is missing", Kind::Failed));
        if (auto* e = std::get_if<InstallLockError>(&shared))
            return std::unexpected(*e);
        auto guard = std::move(std::get<InstallUninstallExclusionGuard>(shared));
        auto held = account_lock_is_held(layout, uid);
        if (!held || *held) {
            // A shared file left behind would send the account's later runs to it, so one created
            // by this call is removed again. That happens while the lock is still held, and only
            // if the path still leads to the locked inode.
            if (guard.created_leaf()) {
                struct stat at_path {}, mine {};
                if (::lstat(guard.path().c_str(), &at_path) == 0 && ::fstat(guard.fd(), &mine) == 0
                    && at_path.st_dev == mine.st_dev && at_path.st_ino == mine.st_ino)
                    ::unlink(guard.path().c_str());
            }
            return std::unexpected(held ? err(held_text, Kind::Active) : held.error());
        }
        return guard;
    }
    // Neither the folder nor the file is created here. Only FenceMissing leads on to the account
    // lock; an error, including Transitional, ends the attempt.
    auto shared = acquire_install_uninstall_exclusion_with_parent(layout.shared.folder, layout.shared.leaf, uid, gid,
                                                                  { 0, 0, 0755, false, false });
    if (auto* guard = std::get_if<InstallUninstallExclusionGuard>(&shared)) {
        auto held = account_lock_is_held(layout, uid);
        if (!held)
            return std::unexpected(held.error());
        if (*held)
            return std::unexpected(err(held_text, Kind::Active));
        return std::move(*guard);
    }
    if (auto* e = std::get_if<InstallLockError>(&shared))
        return std::unexpected(*e);
    auto account = acquire_install_uninstall_exclusion_with_parent(layout.account.folder, layout.account.leaf, uid, gid,
                                                                   { 0, 0, 01777, false, true });
    if (std::holds_alternative<FenceMissing>(account))
        return std::unexpected(err("install/uninstall lock folder is missing", Kind::Failed));
    if (auto* e = std::get_if<InstallLockError>(&account))
        return std::unexpected(*e);
    auto guard = std::move(std::get<InstallUninstallExclusionGuard>(account));
    // From here on the account lock is held, and the shared file is looked for a second time in
    // case root created it since the first try.
    int shared_dir = ::open(layout.shared.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (shared_dir < 0) {
        int code = errno;
        if (code == ENOENT || code == ENOTDIR || code == ELOOP)
            return guard;
        return std::unexpected(err("open shared install lock folder: " + sys(code), Kind::Failed));
    }
    platform::FileDescriptor folder(shared_dir);
    struct stat info {};
    if (::fstat(shared_dir, &info) != 0)
        return std::unexpected(err("inspect shared install lock folder: " + sys(errno), Kind::Failed));
    // A folder that does not belong to root is not one that the root path would accept, so it has
    // no say here.
    if (info.st_uid != 0 || info.st_gid != 0)
        return guard;
    if (layout.shared.leaf.find('\0') != std::string::npos)
        return std::unexpected(err("shared lock leaf contains NUL", Kind::Failed));
    struct stat leaf {};
    if (::fstatat(shared_dir, layout.shared.leaf.c_str(), &leaf, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return guard;
        return std::unexpected(err("inspect shared install lock: " + sys(errno), Kind::Failed));
    }
    // Returning destroys the local guard, which releases the account lock.
    return std::unexpected(err("install/uninstall mutation is already active: an installer handed this account a shared "
                               "lock while it was starting",
                               Kind::Active));
}

std::expected<InstallUninstallExclusionGuard, InstallLockError> acquire_install_uninstall_exclusion(std::uint32_t uid,
                                                                                                    std::uint32_t gid)
{
    auto layout = lock_layout(uid);
    if (!layout)
        return std::unexpected(err(layout.error(), Kind::Failed));
    // The effective user of the process decides which path is taken, not the uid argument, which
    // names the user the lock is for.
    return acquire_install_uninstall_exclusion_in(*layout, uid, gid, ::geteuid() == 0);
}

}
