#pragma once
// The stand-in's `orvik ...` subcommands: the registry orviks.json in the
// orvik root, each orvik's folder with its card.json, identity.json and
// ipc-token, the role template catalog and the first-run default orvik.
// Options go before "--" and values after it; the older order with values
// among the options is taken too.

#include <string>
#include <vector>

namespace quillmere::standin {

// `args` without the leading "orvik"; answers the exit code.
int run_orvik_command(std::vector<std::string> const& args);

}
