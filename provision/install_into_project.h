#pragma once
// Adds the product's notes for one AI host program to a project folder the
// owner chose, through the managed daemon's `install` command line.

#include <expected>
#include <string>

namespace quillmere::provision {

inline constexpr char const* kChooseAppBeforeSetUp = "Choose an app before setting it up.";

// Answers the project folder exactly as given, or one owner sentence.
// Holds the provisioning lock for the whole call, the daemon's run included.
std::expected<std::string, std::string> install_into_project(std::string const& host, std::string const& project_root);

// The last standard-error line that is not blank and not a "WARN:" line.
std::string install_failure_text(std::string const& err);

}
