#include "common/pools.h"

#include <algorithm>
#include <thread>

namespace quillmere::common {

asio::thread_pool& async_workers()
{
    static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

asio::thread_pool& blocking_pool()
{
    // Blocking work mostly waits on daemons; many may wait at once.
    static asio::thread_pool pool(64);
    return pool;
}

}
