#pragma once
// The two thread pools of the process: the async workers run command bodies
// (decoding, gates, short work), the blocking pool runs work that waits on
// files, sockets or child processes. Both are created on first use and live
// until the process ends.

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quillmere::common {

asio::thread_pool& async_workers();
asio::thread_pool& blocking_pool();

}
