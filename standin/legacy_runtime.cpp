/*
 * Takes stock of the files in two folders and, on request, moves them into an archive. Both
 * commands start from the same inventory, whose fingerprint ties them together: inspect prints it,
 * and retire goes ahead when the caller hands back the value that the files give now. Retire then
 * refuses if blockers are listed, moves the files one by one, and keeps its receipt as
 * retired.json, which a later inspect reads as the sign of a finished retirement.
 */
#include "standin/legacy_runtime.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;

// The hash is left empty when the file's content could not be hashed, so the file is still listed
// and still counts in the fingerprint.
struct Artifact {
    std::string kind;
    fs::path path;
    std::uint64_t bytes { 0 };
    std::string sha256;
};

// data_folder tells an empty data folder from a missing one, which the list of files alone cannot
// do.
struct Inventory {
    std::vector<Artifact> artifacts;
    bool data_folder { false };
    bool retired_marker { false };
    Json retained = Json::array();
    Json blockers = Json::array();
    std::string fingerprint;
};

fs::path legacy_dir() { return control_dir() / "legacy-runtime"; }

// A missing file, unreadable JSON and JSON of another type all come back as an empty array, so
// callers can test and copy the result without checks.
Json array_file(fs::path const& path)
{
    if (auto text = common::read_file(path))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_array())
            return *parsed;
    return Json::array();
}

// A folder that is missing or can't be opened gives an iterator already at its end, so it adds no
// artifacts instead of failing. Files lying directly in a folder count; subfolders are not
// entered.
Inventory inventory()
{
    Inventory out;
    std::error_code ignored;
    for (char const* kind : { "service", "data" }) {
        auto folder = legacy_dir() / kind;
        if (std::string(kind) == "data")
            out.data_folder = fs::is_directory(folder, ignored);
        std::vector<fs::path> files;
        for (auto const& entry : fs::directory_iterator(folder, ignored))
            if (entry.is_regular_file(ignored))
                files.push_back(entry.path());
        // Directory order is unspecified, and the fingerprint depends on order. Without the sort,
        // two runs over the same files could disagree and retire would refuse.
        std::sort(files.begin(), files.end());
        for (auto const& file : files) {
            Artifact artifact { kind, file, fs::file_size(file, ignored), common::sha256_file_hex(file).value_or("") };
            out.artifacts.push_back(artifact);
        }
    }
    out.retired_marker = fs::exists(legacy_dir() / "retired.json", ignored);
    out.retained = array_file(legacy_dir() / "retained.json");
    out.blockers = array_file(legacy_dir() / "blockers.json");
    // One line per file: a 5-byte service file gives "service", its path, "5" and its hash, parted
    // by tabs. Adding, removing, renaming or editing a file changes the result; retained, blockers
    // and the marker are left out, so editing those does not.
    std::string lines;
    for (auto const& artifact : out.artifacts)
        lines += artifact.kind + "\t" + artifact.path.string() + "\t" + std::to_string(artifact.bytes) + "\t" + artifact.sha256 + "\n";
    out.fingerprint = common::sha256_hex(lines);
    return out;
}

void print(Json const& value) { std::printf("%s\n", common::dump_json(value).c_str()); }

}

int legacy_runtime_inspect()
{
    auto found = inventory();
    std::size_t data_files = static_cast<std::size_t>(std::count_if(found.artifacts.begin(), found.artifacts.end(),
                                                                    [](Artifact const& a) { return a.kind == "data"; }));
    Json answer = Json::object();
    // Files win over the marker: if some are put back after a retirement, the state is "present"
    // again.
    answer["state"] = !found.artifacts.empty() ? "present" : found.retired_marker ? "retired" : "absent";
    // health has two shapes. With three data files it is {"readable":{"tables":{"files":3}}}; with
    // none it is a plain string. Service files don't count here.
    if (data_files > 0) {
        answer["health"] = Json::object();
        answer["health"]["readable"] = Json::object();
        answer["health"]["readable"]["tables"] = Json::object();
        answer["health"]["readable"]["tables"]["files"] = data_files;
    } else {
        answer["health"] = found.data_folder ? "empty" : "absent";
    }
    answer["artifacts"] = Json::array();
    for (auto const& artifact : found.artifacts) {
        Json item = Json::object();
        item["kind"] = artifact.kind;
        item["path"] = artifact.path.string();
        item["bytes"] = artifact.bytes;
        item["sha256"] = artifact.sha256;
        answer["artifacts"].push_back(item);
    }
    answer["retained"] = found.retained;
    answer["blockers"] = found.blockers;
    answer["fingerprint"] = found.fingerprint;
    answer["retirable"] = !found.artifacts.empty() && found.blockers.empty();
    print(answer);
    return 0;
}

// Exit code 2 means the arguments were wrong, 1 that the request was refused or a move failed, 0
// that a receipt was printed.
int legacy_runtime_retire(std::vector<std::string> const& args)
{
    std::string archive_dir, acknowledge;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A flag that is the last word has no value to take, so it falls through to the last
        // branch and is reported as unexpected.
        if (args[i] == "--archive-dir" && i + 1 < args.size())
            archive_dir = args[++i];
        else if (args[i] == "--acknowledge" && i + 1 < args.size())
            acknowledge = args[++i];
        else if (args[i] != "--json") {
            std::fprintf(stderr, "error: unexpected argument '%s' found\n", args[i].c_str());
            return 2;
        }
    }
    if (archive_dir.empty() || acknowledge.empty()) {
        std::fprintf(stderr, "error: --archive-dir and --acknowledge are required\n");
        return 2;
    }
    auto found = inventory();
    // Upper-case digits are accepted in the acknowledgement. Only the given side is lowered, so
    // this relies on sha256_hex writing lower case.
    if (common::to_lower_ascii(acknowledge) != found.fingerprint) {
        std::fprintf(stderr, "error: the old local service changed since it was inspected (fingerprint mismatch)\n");
        return 1;
    }
    if (!found.blockers.empty()) {
        std::fprintf(stderr, "error: a live runtime still uses these files\n");
        return 1;
    }
    Json receipt = Json::object();
    // With no files left the run succeeds with an empty moved list and writes nothing, so an
    // earlier retired.json stays as it was.
    receipt["already_retired"] = found.artifacts.empty();
    receipt["archive_dir"] = archive_dir;
    receipt["fingerprint"] = found.fingerprint;
    receipt["moved"] = Json::array();
    if (!found.artifacts.empty()) {
        // The random suffix gives each run its own folder, so files of the same name from separate
        // runs don't meet.
        auto target = fs::path(archive_dir) / ("legacy-runtime-" + common::random_hex(4));
        std::error_code error;
        fs::create_directories(target, error);
        // The kind folder keeps a service file and a data file of the same name apart. A
        // successful rename clears the error, so the check sees the rename's result; a folder that
        // could not be made shows up as a failed rename.
        for (auto const& artifact : found.artifacts) {
            auto archived = target / artifact.kind / artifact.path.filename();
            fs::create_directories(archived.parent_path(), error);
            fs::rename(artifact.path, archived, error);
            if (error) {
                std::fprintf(stderr, "error: could not move %s: %s\n", artifact.path.c_str(), error.message().c_str());
                return 1;
            }
            Json item = Json::object();
            item["kind"] = artifact.kind;
            item["origin"] = artifact.path.string();
            item["archived_as"] = archived.string();
            item["bytes"] = artifact.bytes;
            item["sha256"] = artifact.sha256;
            receipt["moved"].push_back(item);
        }
        (void)common::write_file_atomically(legacy_dir() / "retired.json", common::dump_json(receipt));
    }
    // Added after the marker was written, so the printed receipt carries this list and
    // retired.json does not.
    receipt["retained"] = found.retained;
    print(receipt);
    return 0;
}

}
