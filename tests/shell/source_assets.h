// Window tests that run the page's own files: a test page and its probe
// script, and every other path answered from the source folder `web/`, so
// the web view runs the page as checked in, without the build's embedding.
#pragma once

#include "common/files.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::testing {

inline std::string source_content_type(std::filesystem::path const& path)
{
    auto extension = path.extension().string();
    if (extension == ".js")
        return "text/javascript";
    if (extension == ".css")
        return "text/css";
    if (extension == ".png")
        return "image/png";
    return "application/octet-stream";
}

struct SourceAssets final : platform::AssetSource {
    // The probe page, and source files only under `prefix`.
    SourceAssets(char const* page, char const* probe, char const* policy, std::string_view prefix = "/")
        : m_page(page, probe, policy), m_prefix(prefix)
    {
    }

    std::optional<platform::Asset> lookup(std::string_view path) const override
    {
        if (auto own = m_page.lookup(path))
            return own;
        if (!path.starts_with(m_prefix) || path.find("..") != std::string_view::npos)
            return std::nullopt;
        auto file = std::filesystem::path(QUILLMERE_WEB_DIR) / std::string(path.substr(1));
        auto bytes = common::read_file(file);
        if (!bytes)
            return std::nullopt;
        return platform::Asset { std::move(*bytes), source_content_type(file), std::nullopt };
    }

private:
    ProbePage m_page;
    std::string_view m_prefix;
};

}
