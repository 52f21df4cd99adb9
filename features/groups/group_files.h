#pragma once
// The files shared into a group room as one member orvik sees them, and the
// download of one of them. The download's second, confirming turn is the
// owner's click itself, so the command answers the daemon's confirmation
// in the same call, inside a charge check around both turns: what the
// download may count against the daily allowance must fit what the card
// showed beside the click.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::groups {

using common::Json;

inline constexpr char const* kGroupFilesUnreadable = "The files shared in this group could not be read just now.";
inline constexpr char const* kChooseFileToDownload = "Choose a file to download.";
inline constexpr char const* kFileNotSharedNow = "That file isn't shared in this group now. Check the file card and try again.";
inline constexpr char const* kAllowanceChanged =
    "What this download would use of your daily allowance changed. Check the file card and try again.";
inline constexpr char const* kDownloadDidNotStart = "That download didn't start. Check the file card and try again.";

inline constexpr std::chrono::milliseconds kDownloadFirstTurnLimit { 12000 };
inline constexpr std::chrono::milliseconds kDownloadConfirmLimit { 20000 };
// A daemon sentence longer than this many characters is dropped whole.
inline constexpr std::size_t kGroupFileSentenceMax = 600;

// A JSON number that is a whole number from 0 to 2^64-1.
bool is_unsigned_integer(Json const& value);
// Unicode scalar values of a UTF-8 text.
std::size_t scalar_count(std::string_view text);

// The member's text trimmed when it is a text that is not blank.
std::optional<std::string> group_file_text(Json const& object, std::string_view key);
// The same, only when at most 600 characters long once trimmed.
std::optional<std::string> group_file_sentence(Json const& object, std::string_view key);

// One element of a `group_files` payload's list as a row, or nothing.
std::optional<Json> group_file_member_row(Json const& entry);
// The files answer for a payload, or "The files shared in this group could
// not be read just now." when it is not this room's list.
std::expected<Json, std::string> group_files_projection(Json const& payload, std::string const& orvik_id,
                                                        std::string const& group_id);
std::expected<Json, std::string> group_files_for_record(daemon_link::RegistryRecord const& record,
                                                        std::string const& orvik_id, std::string const& group_id);

std::expected<Json, std::string> group_file_download_confirm_args(Json const& first, std::string const& fanout_id);
std::expected<Json, std::string> group_file_download_answer(Json const& answer, std::string const& fanout_id,
                                                            bool allow_charge);
std::expected<Json, std::string> group_file_download_with(std::string const& group_id, std::string const& fanout_id,
                                                          bool allow_charge, std::optional<std::uint64_t> shown_charge_bytes,
                                                          daemon_link::RegistryRecord const& record);

// The blocking works of desktop_group_files and desktop_group_file_download.
std::expected<Json, std::string> group_files(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                             std::string const& group_id);
std::expected<Json, std::string> group_file_download(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                     std::string const& group_id, std::string const& fanout_id,
                                                     bool allow_charge, std::optional<std::uint64_t> shown_charge_bytes);

}
