// Compares what two builds paint: the window screens' walk (the same screens
// the screens window test shows, by the page's own controls, over the same
// planted account and stand-in daemons) is photographed in WebKitGTK for
// each of two checkouts, light and dark, at 960x640 and 1440x900, and the
// pictures are compared pixel by pixel. Each screen that differs is listed
// with its count of differing pixels, and a picture of the difference is
// written beside it. A refactoring that was to change nothing shows here
// every pixel it did change.
//
//   quillmere_screens_compare BEFORE AFTER OUT
//
// BEFORE and AFTER are checkouts, each built (its web/ and build/bin/ are
// used). OUT receives before/, before-again/, after/, difference/ and
// report.txt; `--compare OUT` compares the pictures found there again. The exit
// status is 0 when every screen matches, 1 when one differs, 2 when a walk
// failed.
//
// Each walk (one checkout in one theme at one size) runs in a process of its
// own, on its own Xvfb display with its own temporary HOME and XDG folders,
// since GTK takes one display per process. The two checkouts' walks of a
// pass run side by side, so the planted account's clock has moved the same
// for both when a screen is taken, and each screen is taken once the page has
// stood still for a moment. What still varies is masked, left out of
// the count and drawn blue in the difference: the text of times and ages
// ("10:42", "Dec 28, 10:42", "3 min", "just now"), of what is made anew on
// every run (links, pairing codes, fingerprints, a backup's file name,
// suggested names) and of paths inside the checkout, found in the page
// before each photograph; and the box around
// each patch of pixels the before checkout paints differently in a second
// walk beside the first (the stand-in's pairing codes and invite links, a
// backup's file name, suggested names). The
// caret is hidden in all three, so a blink never counts.

#include "common/files.h"
#include "common/process.h"
#include "common/testing/temp_home.h"
#include "tests/shell/xvfb_display.h"

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The page host's header takes its checkout's folders as names; here they
// are the checkout the walk was given at run time.
static std::string walk_web_dir;
static std::string walk_bin_dir;
#define QUILLMERE_WEB_DIR walk_web_dir
#define QUILLMERE_BIN_DIR walk_bin_dir
#ifndef QUILLMERE_NODE
#define QUILLMERE_NODE "node"
#endif
#include "tests/shell/page_host_window.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

struct Pass {
    bool dark;
    int width;
    int height;
    std::string name() const
    {
        return std::string(dark ? "dark" : "light") + "-" + std::to_string(width) + "x" + std::to_string(height);
    }
};

std::vector<Pass> every_pass()
{
    return { { false, 960, 640 }, { false, 1440, 900 }, { true, 960, 640 }, { true, 1440, 900 } };
}

// Boxes of the text that tells a time or an age, that is made anew on every
// run, or that names a path in the checkout (`checkout`, given before it), in
// the view's pixels, and a style that hides the caret. Text nodes are looked
// at, so a box is only as wide as their words; a field is masked whole.
constexpr char const* kVaryingBoxes = R"js(
  if (!document.getElementById('walk-pins')) {
    const style = document.createElement('style');
    style.id = 'walk-pins';
    style.textContent = '*, *::before, *::after { caret-color: transparent !important; }';
    document.head.append(style);
  }
  const told = /\b\d{1,2}:\d{2}\b|\bjust now\b|\b\d+\s?(?:s|sec|min|mins|m|h|hr|hrs|d|day|days|wk|weeks?)\b(?:\s+ago)?|\bago\b|\byesterday\b/i;
  const boxes = [];
  // Made anew on every run: links and codes, fingerprints and hex keys, file
  // names with a time or a number in them.
  const drawn = /https?:\/\/|\b[A-Z]{2}-[A-Z0-9]{4,}\b|\b[0-9a-f]{8,}\b|(?:[0-9A-F]{2,4}[: ]){3,}[0-9A-F]{2,4}|\S*\d\S*\.[a-z]{2,10}\b/i;
  const varies = (text) => told.test(text) || drawn.test(text) || text.includes(checkout);
  // Suggested names, picked at random when the screen opens.
  for (const chip of document.querySelectorAll('.recruit-suggestions')) {
    const box = chip.getBoundingClientRect();
    boxes.push([Math.floor(box.left), Math.floor(box.top), Math.ceil(box.right), Math.ceil(box.bottom)]);
  }
  for (const field of document.querySelectorAll('input, textarea')) {
    if (!varies(field.value)) continue;
    const box = field.getBoundingClientRect();
    boxes.push([Math.floor(box.left), Math.floor(box.top), Math.ceil(box.right), Math.ceil(box.bottom)]);
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!varies(node.textContent)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const box of range.getClientRects()) {
      if (box.width < 1 || box.height < 1) continue;
      boxes.push([Math.floor(box.left) - 2, Math.floor(box.top) - 2, Math.ceil(box.right) + 2, Math.ceil(box.bottom) + 2]);
    }
  }
  return boxes;
)js";

// Waits until nothing in the page changed for 800 ms (at most 20 s: a page
// that keeps changing is photographed then, and the difference shows it).
constexpr char const* kQuiet = R"js(
  let last = performance.now();
  const watch = new MutationObserver(() => { last = performance.now(); });
  watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const end = performance.now() + 20000;
  while (performance.now() - last < 800 && performance.now() < end) await new Promise((r) => setTimeout(r, 100));
  watch.disconnect();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return performance.now() - last >= 800;
)js";

std::string file_name(std::string name)
{
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

// One checkout's walk in one pass: every screen as a PNG and its time boxes
// as JSON, in `out`. Runs in a process of its own.
int walk(fs::path const& checkout, Pass pass, fs::path const& out)
{
    walk_web_dir = (checkout / "web").string();
    walk_bin_dir = (checkout / "build" / "bin").string();
    fs::create_directories(out);
    auto display = PrivateDisplay::start();
    if (!display) {
        std::fprintf(stderr, "%s\n", display.error().c_str());
        return 2;
    }
    TempHome home;
    ScopedEnv scale("GDK_SCALE", "1");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "GTK did not start on the private display\n");
        return 2;
    }
    PageHost host;
    if (auto running = start_host(host, home.path()); !running) {
        std::fprintf(stderr, "%s\n", running.error().c_str());
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    std::string probe = read_source("test/window-screens-probe.js");
    if (probe.empty()) {
        std::fprintf(stderr, "no probe in %s\n", walk_web_dir.c_str());
        return 2;
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", pass.dark ? TRUE : FALSE, nullptr);
    int status = 0;
    {
        Window win;
        auto theme = open_page(win, context, host, pass.width, pass.height);
        if (!theme) {
            std::fprintf(stderr, "%s: %s\n", pass.name().c_str(), theme.error().c_str());
            g_object_unref(context);
            return 2;
        }
        if (!call(win.view, probe + "\nreturn true;")) {
            g_object_unref(context);
            return 2;
        }
        auto names = call(win.view, "return await window.__screens.names();", 90);
        if (!names) {
            std::fprintf(stderr, "%s: %s\n", pass.name().c_str(), names.error().c_str());
            g_object_unref(context);
            return 2;
        }
        (void)common::write_file_atomically(out / "screens.json", names->dump());
        for (auto const& entry : *names) {
            auto name = entry.get<std::string>();
            auto shown = call(win.view, "await window.__screens.show(" + Json(name).dump() + "); return true;", 90);
            if (!shown) {
                std::fprintf(stderr, "%s %s: not shown: %s\n", pass.name().c_str(), name.c_str(),
                             shown.error().c_str());
                status = 2;
                continue;
            }
            // A screen is photographed once it stands still: what a read in
            // flight draws next (a phone's notes, a scroll to the newest) would
            // otherwise land in one walk's picture and not the other's.
            (void)call(win.view, kQuiet, 30);
            auto boxes = call(win.view, "const checkout = " + Json(checkout.string()).dump() + ";" + kVaryingBoxes);
            save_snapshot(win.view, out / (file_name(name) + ".png"));
            (void)common::write_file_atomically(out / (file_name(name) + ".times.json"), boxes ? boxes->dump() : "[]");
        }
    }
    g_object_unref(context);
    return status;
}

struct Picture {
    cairo_surface_t* surface { nullptr };
    explicit Picture(fs::path const& file)
    {
        if (fs::exists(file))
            surface = cairo_image_surface_create_from_png(file.c_str());
        if (surface && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
        if (surface)
            cairo_surface_flush(surface);
    }
    ~Picture()
    {
        if (surface)
            cairo_surface_destroy(surface);
    }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    uint32_t at(int x, int y) const
    {
        auto* row = cairo_image_surface_get_data(surface) + std::size_t(y) * cairo_image_surface_get_stride(surface);
        uint32_t pixel;
        std::memcpy(&pixel, row + std::size_t(x) * 4, 4);
        return pixel;
    }
};

void mask_boxes(fs::path const& file, std::vector<char>& mask, int width, int height)
{
    auto text = common::read_file(file);
    if (!text)
        return;
    auto boxes = common::parse_json(*text);
    if (!boxes || !boxes->is_array())
        return;
    for (auto const& box : *boxes) {
        int left = std::max(0, box[0].get<int>()), top = std::max(0, box[1].get<int>());
        int right = std::min(width, box[2].get<int>()), bottom = std::min(height, box[3].get<int>());
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                mask[std::size_t(y) * width + x] = 1;
    }
}

// The boxes around the patches of set pixels, a patch being the pixels
// within `reach` of each other (a word's letters, a line's words), each box
// grown by `reach`.
std::vector<std::array<int, 4>> patches(std::vector<char> const& set, int width, int height, int reach = 12)
{
    std::vector<char> grown(set.size(), 0);
    // Grown by `reach` along rows, then along columns, with a running count.
    std::vector<char> across(set.size(), 0);
    for (int y = 0; y < height; ++y) {
        int count = 0;
        auto* row = set.data() + std::size_t(y) * width;
        for (int x = 0; x < std::min(width, reach); ++x)
            count += row[x];
        for (int x = 0; x < width; ++x) {
            if (x + reach < width)
                count += row[x + reach];
            if (x - reach - 1 >= 0)
                count -= row[x - reach - 1];
            across[std::size_t(y) * width + x] = count > 0;
        }
    }
    for (int x = 0; x < width; ++x) {
        int count = 0;
        for (int y = 0; y < std::min(height, reach); ++y)
            count += across[std::size_t(y) * width + x];
        for (int y = 0; y < height; ++y) {
            if (y + reach < height)
                count += across[std::size_t(y + reach) * width + x];
            if (y - reach - 1 >= 0)
                count -= across[std::size_t(y - reach - 1) * width + x];
            grown[std::size_t(y) * width + x] = count > 0;
        }
    }
    std::vector<std::array<int, 4>> boxes;
    std::vector<int> todo;
    for (int start = 0; start < width * height; ++start) {
        if (grown[start] != 1)
            continue;
        std::array<int, 4> box { width, height, -1, -1 };
        grown[start] = 2;
        todo.assign(1, start);
        while (!todo.empty()) {
            int at = todo.back();
            todo.pop_back();
            int x = at % width, y = at / width;
            box = { std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y) };
            for (auto [dx, dy] : { std::pair { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } }) {
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height || grown[std::size_t(ny) * width + nx] != 1)
                    continue;
                grown[std::size_t(ny) * width + nx] = 2;
                todo.push_back(ny * width + nx);
            }
        }
        boxes.push_back(box);
    }
    return boxes;
}

// Differing pixels outside the masked boxes; the difference picture is the
// after picture faded, each differing pixel red, each masked pixel blue.
struct Outcome {
    std::string text; // empty when the pictures match
    long pixels { 0 };
    long varying { 0 }; // pixels two walks of the before checkout paint differently
};

Outcome compare(fs::path const& before, fs::path const& again, fs::path const& after, std::string const& name,
                fs::path const& picture)
{
    Picture a(before / (name + ".png")), b(after / (name + ".png")), c(again / (name + ".png"));
    if (!a.surface || !b.surface)
        return { std::string("missing in ") + (!a.surface && !b.surface ? "both" : !a.surface ? "before" : "after"), -1 };
    if (a.width() != b.width() || a.height() != b.height())
        return { "sizes differ: " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " before, "
                     + std::to_string(b.width()) + "x" + std::to_string(b.height()) + " after",
                 -1 };
    int width = a.width(), height = a.height();
    std::vector<char> mask(std::size_t(width) * height, 0);
    mask_boxes(before / (name + ".times.json"), mask, width, height);
    mask_boxes(after / (name + ".times.json"), mask, width, height);
    mask_boxes(again / (name + ".times.json"), mask, width, height);
    // What the before checkout paints differently in two walks varies by
    // itself (a pairing code, an invite link, a backup's file name).
    // Such words differ in length from walk to walk, so their neighbours
    // move too: each patch of such pixels is masked as the box around it.
    bool steady = c.surface && c.width() == width && c.height() == height;
    std::vector<char> moved(std::size_t(width) * height, 0);
    long varying = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!mask[std::size_t(y) * width + x] && (!steady || (a.at(x, y) & 0xffffff) != (c.at(x, y) & 0xffffff))) {
                moved[std::size_t(y) * width + x] = 1;
                ++varying;
            }
    for (auto [left, top, right, bottom] : patches(moved, width, height))
        for (int y = top; y <= bottom; ++y)
            std::fill_n(mask.begin() + std::ptrdiff_t(y) * width + left, right - left + 1, char(1));
    long differing = 0;
    int left = width, top = height, right = -1, bottom = -1;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    auto* data = cairo_image_surface_get_data(out);
    int stride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t p = b.at(x, y);
            bool masked = mask[std::size_t(y) * width + x];
            bool differs = !masked && (a.at(x, y) & 0xffffff) != (p & 0xffffff);
            uint32_t grey = (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3 / 4 + 191;
            uint32_t shown = 0xff000000u | (grey << 16) | (grey << 8) | grey;
            if (masked)
                shown = 0xff000000u | ((grey / 2) << 16) | ((grey / 2) << 8) | 0xff;
            if (differs) {
                shown = 0xffff0000u;
                ++differing;
                left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
            }
            std::memcpy(data + std::size_t(y) * stride + std::size_t(x) * 4, &shown, 4);
        }
    cairo_surface_mark_dirty(out);
    Outcome outcome;
    outcome.varying = varying;
    if (differing) {
        fs::create_directories(picture.parent_path());
        cairo_surface_write_to_png(out, picture.c_str());
        outcome.text = std::to_string(differing) + " pixels differ, within x " + std::to_string(left) + "-"
            + std::to_string(right) + ", y " + std::to_string(top) + "-" + std::to_string(bottom);
        outcome.pixels = differing;
    }
    cairo_surface_destroy(out);
    return outcome;
}

// Starts this program again as one walk; its process id.
pid_t start_walk(char const* self, fs::path const& checkout, Pass pass, fs::path const& out)
{
    fs::create_directories(out);
    pid_t pid = fork();
    if (pid == 0) {
        std::string log = (out / "walk.log").string();
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "a", stderr);
        std::string dark = pass.dark ? "dark" : "light";
        std::string size = std::to_string(pass.width) + "x" + std::to_string(pass.height);
        execl(self, self, "--walk", checkout.c_str(), dark.c_str(), size.c_str(), out.c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

std::vector<std::string> screens_of(fs::path const& folder)
{
    std::vector<std::string> names;
    auto text = common::read_file(folder / "screens.json");
    if (!text)
        return names;
    if (auto list = common::parse_json(*text); list && list->is_array())
        for (auto const& name : *list)
            names.push_back(file_name(name.get<std::string>()));
    return names;
}

int report(fs::path const& out, bool walked);

int compare_builds(char const* self, fs::path const& before, fs::path const& after, fs::path const& out)
{
    fs::remove_all(out);
    // Two passes at once: six walks side by side (before, after, and before
    // again for what varies by itself), each a web engine, a page host and
    // its stand-in daemons.
    auto passes = every_pass();
    bool walked = true;
    for (std::size_t first = 0; first < passes.size(); first += 2) {
        std::vector<pid_t> running;
        for (std::size_t i = first; i < std::min(first + 2, passes.size()); ++i) {
            running.push_back(start_walk(self, before, passes[i], out / "before" / passes[i].name()));
            running.push_back(start_walk(self, after, passes[i], out / "after" / passes[i].name()));
            running.push_back(start_walk(self, before, passes[i], out / "before-again" / passes[i].name()));
        }
        for (pid_t pid : running)
            walked = wait_for(pid) == 0 && walked;
    }
    return report(out, walked);
}

// Compares the pictures the walks left in `out`.
int report(fs::path const& out, bool walked)
{
    auto passes = every_pass();

    // A screen the before checkout paints differently from walk to walk is
    // named too: what varies there is masked, and a fault in it could hide.
    std::string report, varying;
    int screens = 0, differing = 0;
    for (auto const& pass : passes) {
        auto a = out / "before" / pass.name(), b = out / "after" / pass.name(), c = out / "before-again" / pass.name();
        auto names = screens_of(a);
        for (auto const& name : screens_of(b))
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        for (auto const& name : names) {
            ++screens;
            auto outcome = compare(a, c, b, name, out / "difference" / pass.name() / (name + ".png"));
            if (outcome.varying)
                varying += pass.name() + " " + name + ": " + std::to_string(outcome.varying) + " pixels\n";
            if (outcome.text.empty())
                continue;
            ++differing;
            report += pass.name() + " " + name + ": " + outcome.text + "\n";
        }
    }
    report += std::to_string(screens) + " screens compared in " + std::to_string(passes.size()) + " passes, "
        + std::to_string(differing) + " differ\n";
    if (!varying.empty())
        report += "masked where two walks of the before checkout differ:\n" + varying;
    if (!walked)
        report += "a walk failed: see walk.log under " + (out / "before").string() + " and " + (out / "after").string()
            + "\n";
    (void)common::write_file_atomically(out / "report.txt", report);
    std::fputs(report.c_str(), stdout);
    return !walked ? 2 : differing ? 1 : 0;
}

}
}

int main(int argc, char** argv)
{
    using namespace quillmere::testing;
    if (argc == 6 && std::string(argv[1]) == "--walk") {
        int width = 0, height = 0;
        std::sscanf(argv[4], "%dx%d", &width, &height);
        return walk(argv[2], Pass { std::string(argv[3]) == "dark", width, height }, argv[5]);
    }
    if (argc == 3 && std::string(argv[1]) == "--compare")
        return report(fs::absolute(argv[2]), true);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BEFORE-CHECKOUT AFTER-CHECKOUT OUT-FOLDER\n"
                             "       %s --compare OUT-FOLDER (the walks' pictures again, compared anew)\n",
                     argv[0], argv[0]);
        return 2;
    }
    auto self = fs::canonical("/proc/self/exe");
    return compare_builds(self.c_str(), fs::absolute(argv[1]), fs::absolute(argv[2]), fs::absolute(argv[3]));
}
