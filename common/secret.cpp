/*
 * Zeroes memory through libsodium, whose write the optimiser can't drop.
 */
#include "common/secret.h"

#include <sodium.h>

namespace quillmere::common {

void wipe_memory(void* data, std::size_t size)
{
    if (data && size)
        sodium_memzero(data, size);
}

}
