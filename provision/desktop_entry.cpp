#include "provision/desktop_entry.h"
#include "provision/app_icon.h"
#include "common/files.h"
#include "common/text.h"
#include "context/config.h"
#include "gateway/app_data.h"

namespace quillmere::provision::desktop_entry {

namespace {

std::string const kEntryName = std::string(context::kBundleIdentifier) + ".desktop";
// Launchers find the icon by this name in the user's icon theme.
std::string const kIconName = std::string(context::kBundleIdentifier);


}

std::optional<std::string> exec_argument(std::string_view path)
{
    if (!common::is_valid_utf8(path))
        return std::nullopt;
    std::string out = "\"";
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        // The file's escapes reach a tab; a line break has one too, but an
        // Exec line broken by it is more than some autostart readers take.
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return std::nullopt;
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\\':
            // Quoting turns it into \\, the file's escape doubles both.
            out += "\\\\\\\\";
            break;
        case '"':
        case '`':
        case '$':
            out += "\\\\";
            out += c;
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

fs::path launcher_entry_path() { return gateway::data_home() / "applications" / kEntryName; }

fs::path launcher_icon_path(int size)
{
    auto square = std::to_string(size) + "x" + std::to_string(size);
    return gateway::data_home() / "icons" / "hicolor" / square / "apps" / (kIconName + ".png");
}

std::vector<fs::path> launcher_icon_paths()
{
    std::vector<fs::path> paths;
    for (int size : kAppIconSizes)
        paths.push_back(launcher_icon_path(size));
    return paths;
}

std::optional<std::string> launcher_entry_text(fs::path const& executable)
{
    auto exec = exec_argument(executable.native());
    if (!exec)
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name="
        + std::string(context::kProductName)
        + "\n"
          "Exec="
        + *exec
        + "\n"
          "Icon="
        + kIconName
        + "\n"
          "Terminal=false\n"
          "Categories=Utility;\n"
          // The window's class is the application id, whatever the program
          // file is called, so a dock matches the running window with this entry.
          "StartupWMClass="
        + std::string(context::kBundleIdentifier) + "\n";
}

std::expected<void, std::string> install_file(fs::path const& path, std::string_view bytes, mode_t mode)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected("create " + path.parent_path().string() + ": " + ec.message());
    return common::write_file_atomically(path, bytes, mode);
}

std::expected<void, std::string> write_launcher_entry(fs::path const& executable)
{
    auto text = launcher_entry_text(executable);
    if (!text)
        return std::unexpected("the path " + common::replace_invalid_utf8(executable.native())
                               + " cannot be written into a desktop entry");
    for (int size : kAppIconSizes)
        if (auto icon = install_file(launcher_icon_path(size), app_icon_png(size), 0644); !icon)
            return icon;
    return install_file(launcher_entry_path(), *text, 0644);
}

}
