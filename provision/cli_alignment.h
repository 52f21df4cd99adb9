#pragma once
// Bringing the managed daemon copy (the one the command line runs) in step
// with the application's own copy when both carry the same version but come
// from different sources, and only when the signed release record lists the
// application copy's exact bytes. The previous copy is kept aside first and
// put back when the swap does not verify.

#include "provision/release_record.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::provision {

inline constexpr std::string_view kAlignConfirmWord = "align-command-line-copy";

struct CliAlignmentStatus {
    std::string state;
    std::string reason;
    std::string app_version;
    std::string newer_version;

    static CliAlignmentStatus make(std::string state, std::string reason, std::string app_version);
};
Json to_json(CliAlignmentStatus const& status);

struct CliAlignmentResult {
    std::string status; // "aligned", "refused", "failed"
    std::string reason;
    std::string detail;
};
Json to_json(CliAlignmentResult const& result);

// Either the application copy is proven by an official entry (with that
// entry's digest, the release digest), or the status is all there is.
struct AlignmentEvaluation {
    CliAlignmentStatus status;
    std::optional<std::string> release_digest;
};

using OfficialRowsSource = std::function<OfficialRows()>;

struct AlignSetup {
    std::optional<std::filesystem::path> bundled; // the application's copy
    std::filesystem::path managed;
    std::filesystem::path alignment_folder;
    OfficialRowsSource rows;
};
// The application's copy beside the executable, the managed copy in the
// local bin folder, `cli-alignment` in the application data folder, the
// record at the configured origin.
AlignSetup default_align_setup();

// The previous managed copy kept in `folder`.
std::filesystem::path kept_copy_path(std::filesystem::path const& folder);
// Lower-case hex SHA-256 of a file, or the error text.
std::expected<std::string, std::string> sha256_hex(std::filesystem::path const& path);

AlignmentEvaluation evaluate(std::filesystem::path const& app_copy, std::filesystem::path const& managed,
                             OfficialRowsSource const& rows);
bool restore_previous(std::filesystem::path const& managed, std::filesystem::path const& folder,
                      std::string const& expected_digest);

CliAlignmentStatus cli_alignment_status(AlignSetup const& setup);
CliAlignmentStatus cli_alignment_status();
// Goes ahead only for the confirmation word, white space around it ignored.
CliAlignmentResult align_cli_to_bundled(AlignSetup const& setup, std::string_view acknowledge);
CliAlignmentResult align_cli_to_bundled(std::string_view acknowledge);

}
