/*
 * Counts the living scopes per thread and role, so a role stays held until its outermost scope
 * ends.
 */
#include "gateway/lock_context.h"

namespace quillmere::gateway {

namespace {
thread_local int t_depth[3] = { 0, 0, 0 };
}

ThreadLockScope::ThreadLockScope(ThreadLockRole role)
    : m_role(role)
{
    ++t_depth[static_cast<int>(role)];
}

ThreadLockScope::~ThreadLockScope() { --t_depth[static_cast<int>(m_role)]; }

bool thread_holds(ThreadLockRole role) { return t_depth[static_cast<int>(role)] > 0; }

}
