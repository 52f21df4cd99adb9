#pragma once
// What the current thread holds of the update lock. The diagnostics writer
// reads it so that a trace made under the lease machinery never asks for an
// admission its own thread would block (a shared lock behind our own
// exclusive one) or re-enters the admission check it is part of.

namespace quillmere::gateway {

enum class ThreadLockRole {
    Exclusive, // holds the update lock exclusively (lease write, advance, release)
    Checking, // inside an admission or lease check, before any shared lock
    Admitted, // runs work covered by a held admission guard
};

// Marks the current thread for the life of the object; scopes nest.
class ThreadLockScope {
public:
    explicit ThreadLockScope(ThreadLockRole role);
    ~ThreadLockScope();
    ThreadLockScope(ThreadLockScope const&) = delete;
    ThreadLockScope& operator=(ThreadLockScope const&) = delete;

private:
    ThreadLockRole m_role;
};

bool thread_holds(ThreadLockRole role);

}
