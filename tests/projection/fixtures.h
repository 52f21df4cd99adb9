/*
 * Lays out JSON and text files under the root that daemon_link::orvik_root_dir() names at the
 * moment of each call, so a test's home has to be in place before the first write. The root-level
 * writers each build one object and pass it through write_root_json to write_text, while the
 * per-orvik writer goes through orvik_folder to the same end. Records are written as given, with
 * no check.
 */
#pragma once
// Writers for the files the daemon side keeps in the orvik root and in each
// orvik's data folder, so projection tests can lay out a root in a few lines.

#include "common/files.h"
#include "common/json.h"
#include "daemon_link/registry.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::projection_testing {

using common::Json;

inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    (void)common::write_file_atomically(path, text);
}

inline void write_root_json(std::string const& name, Json const& value)
{
    write_text(daemon_link::orvik_root_dir() / name, common::dump_json(value));
}

// Each call replaces the whole file, so pass all records at once.
inline void write_orviks(Json const& records, std::optional<Json> schema_version = Json(2),
                         std::optional<std::string> default_orvik = std::nullopt)
{
    Json file = Json::object();
    // Tests presence, not value: Json(0) or Json(nullptr) still writes the key, and only
    // std::nullopt leaves it out.
    if (schema_version)
        file["schema_version"] = *schema_version;
    if (default_orvik)
        file["default_orvik"] = *default_orvik;
    file["orviks"] = records;
    write_root_json("orviks.json", file);
}

inline void write_bindings(Json const& bindings, std::optional<Json> schema_version = Json(2))
{
    Json file = Json::object();
    if (schema_version)
        file["schema_version"] = *schema_version;
    file["bindings"] = bindings;
    write_root_json("bindings.json", file);
}

inline void write_deploy_intents(Json const& intents, std::optional<Json> schema_version = Json(1))
{
    Json file = Json::object();
    if (schema_version)
        file["schema_version"] = *schema_version;
    file["intents"] = intents;
    write_root_json("deploy_intents.json", file);
}

// <root>/bots/<id>, created.
inline std::filesystem::path orvik_folder(std::string const& id)
{
    auto folder = daemon_link::orvik_root_dir() / "bots" / id;
    std::filesystem::create_directories(folder);
    return folder;
}

// A name may hold subfolders: "x/y.json" gets its folder x from write_text.
inline void write_orvik_file(std::string const& id, std::string const& name, std::string const& text)
{
    write_text(orvik_folder(id) / name, text);
}

}
