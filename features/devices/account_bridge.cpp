#include "features/devices/account_bridge.h"

namespace quillmere::features::devices {

PairingCodeImage pairing_code_image(std::string const&)
{
    // No pairing code is kept in this build, so no reference can name one.
    return PairingCodeImage {};
}

namespace official_account {
void shutdown() {}
}

}
