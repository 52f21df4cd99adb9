#pragma once
// desktop-file-validate's verdict on an entry we wrote. Test code only.

#include "common/process.h"

#include <filesystem>
#include <string>

namespace quillmere::provision::testing {

// "" when the entry passes, else what the validator said.
inline std::string desktop_file_complaint(std::filesystem::path const& entry)
{
    common::ProcessSpec spec { .program = "desktop-file-validate", .args = { entry.string() } };
    auto run = common::run_process_typed(spec);
    if (!run)
        return "desktop-file-validate could not run: " + run.error().message;
    return run->success() ? std::string() : run->out + run->err + "(exit " + std::to_string(run->exit_code) + ")";
}

}
