// The account database as tests see it: the effective user's record names
// the test's own home folder, QUILLMERE_TEST_ACCOUNT_HOME, whenever that is
// set and not empty; every other look-up, and every look-up while it is
// unset, is the system's. Code under test asks the account database as it
// does in the product and is kept away from the real home folder.
//
// Linked into every test program (its definition stands before the C
// library's), and built as a library that a test preloads into a product
// program it runs (LD_PRELOAD), which carries no such seam of its own.

#include <dlfcn.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using Lookup = int (*)(uid_t, passwd*, char*, std::size_t, passwd**);

Lookup system_lookup()
{
    static Lookup const next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getpwuid_r"));
    return next;
}

// Copies `text` into the caller's buffer; false when it does not fit.
bool place(char*& at, std::size_t& left, std::string_view text, char*& field)
{
    if (text.size() + 1 > left)
        return false;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    field = at;
    at += text.size() + 1;
    left -= text.size() + 1;
    return true;
}

}

extern "C" int getpwuid_r(uid_t uid, passwd* entry, char* buffer, std::size_t size, passwd** found)
{
    auto next = system_lookup();
    char const* home = std::getenv("QUILLMERE_TEST_ACCOUNT_HOME");
    if (!home || !*home || uid != ::geteuid()) {
        if (!next) {
            *found = nullptr;
            return ENOSYS;
        }
        return next(uid, entry, buffer, size, found);
    }
    *found = nullptr;
    // The system's record gives the name, group and shell when there is one.
    passwd system {};
    passwd* known = nullptr;
    std::vector<char> room(16384);
    while (next && next(uid, &system, room.data(), room.size(), &known) == ERANGE && room.size() < (1u << 20))
        room.resize(room.size() * 2);
    *entry = passwd {};
    entry->pw_uid = uid;
    entry->pw_gid = known ? system.pw_gid : ::getegid();
    char* at = buffer;
    std::size_t left = size;
    if (!place(at, left, known && system.pw_name ? system.pw_name : "tester", entry->pw_name)
        || !place(at, left, "x", entry->pw_passwd) || !place(at, left, "", entry->pw_gecos)
        || !place(at, left, home, entry->pw_dir)
        || !place(at, left, known && system.pw_shell ? system.pw_shell : "/bin/sh", entry->pw_shell))
        return ERANGE;
    *found = entry;
    return 0;
}
