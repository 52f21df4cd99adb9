#pragma once
// The stand-in's `orvik ...` subcommands: the registry orviks.json in the
// orvik root, each orvik's folder with its card.json, identity.json and
// ipc-token, the role template catalog and the first-run default orvik.
// Options go before "--" and values after it; the older order with values
// among the options is taken too.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::standin {

// The orvik's public id kept in identity.json of its data folder; a folder
// without one gets one, as the daemon makes its identity on first use.
std::string orvik_quillmere_id(std::filesystem::path const& data_dir);

// `id --json` for the orvik of QUILLMERE_DATA_DIR: {"quillmere_id": ...}.
int run_id_command(std::vector<std::string> const& args);

// `args` without the leading "orvik"; answers the exit code.
int run_orvik_command(std::vector<std::string> const& args);

// A new archived orvik in the registry (a free id made from `wanted_id`),
// as a backup restored as a new orvik lands; nothing when the registry could
// not be saved.
std::optional<common::Json> add_archived_orvik(std::string const& wanted_id, std::string const& name);

}
