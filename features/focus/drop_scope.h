#pragma once
// The window's last drag-and-drop batch. The window fills it as files enter
// or are dropped; the drop check takes it once, and only a fresh batch whose
// paths are exactly the ones asked about counts.

#include "common/clock.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::focus {

class DirectLineDropScope {
public:
    static constexpr std::chrono::seconds kValidity { 30 };

    explicit DirectLineDropScope(common::Clock const& clock = common::system_clock());

    // Any thread. Replaces the batch with these paths and flag, valid for 30 s.
    void remember_as(std::vector<std::string> paths, bool dropped);
    // Any thread. Forgets the batch.
    void clear();
    // Any thread. Takes the batch (it is gone afterwards, whatever the answer)
    // and answers its dropped flag when it has not expired and holds exactly
    // `paths`, element by element; nullopt otherwise.
    std::optional<bool> take_exact_dropped(std::vector<std::string> const& paths);

private:
    struct Batch {
        std::vector<std::string> paths;
        std::chrono::steady_clock::time_point expires;
        bool dropped { false };
    };

    common::Clock const& m_clock;
    std::mutex m_lock;
    std::optional<Batch> m_batch;
};

}
