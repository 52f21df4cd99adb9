// Appends the removal worker's signature trailer to a built executable:
//   quillmere-sign-worker <file holding the hex seed> <executable>

#include "removal/worker_signature.h"
#include "common/files.h"
#include "common/text.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace quillmere;
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillmere-sign-worker <seed file> <executable>\n");
        return 2;
    }
    auto text = common::read_file(argv[1]);
    auto seed = text ? common::hex_decode(common::trim(*text)) : std::nullopt;
    if (!seed) {
        std::fprintf(stderr, "quillmere-sign-worker: unreadable seed file\n");
        return 1;
    }
    auto signed_ok = removal::sign_worker_file(argv[2], *seed);
    if (!signed_ok) {
        std::fprintf(stderr, "quillmere-sign-worker: %s\n", signed_ok.error().c_str());
        return 1;
    }
    return 0;
}
