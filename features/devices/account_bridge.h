#pragma once
// What start-up and exit ask of the linked-devices side: the pairing-code
// image scheme and the shutdown of the account bridge process.

#include <string>

namespace quillmere::features::devices {

struct PairingCodeImage {
    int status { 404 };
    std::string content_type;
    std::string body;
};

// The `pairing-code` scheme: the reference is the request path without its
// leading slashes. Least form until pairing codes are kept: every reference
// is unknown, so the answer is 404 with no body.
PairingCodeImage pairing_code_image(std::string const& request_path);

namespace official_account {
// Ends the account bridge process when one runs. Harmless when none runs
// (always, until the bridge is built).
void shutdown();
}

}
