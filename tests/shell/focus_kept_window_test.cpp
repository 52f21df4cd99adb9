// Where the focus stands after an action done in place, in the owner's window
// engine: WebKitGTK on its own Xvfb display runs the page from the page host
// (the real command handler over a planted account served by stand-in
// daemons). Each action is done with real X input (xdotool clicks and keys):
// closing the contact-name editor each way, renaming an orvik each way,
// Accept on a file offer, closing New group, Escape on the connect card that
// opened on its own. Afterwards the focus is on the control acted on, on
// what replaced it, or on what opened the closed dialog, never on the page
// itself, in the light and the dark theme. The contact-name editor is a
// dialog: Tab and Shift+Tab stay inside it.

#include "common/json.h"
#include "tests/shell/page_host_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using common::Json;
using testing::call;
using testing::xdotool;

std::string with(std::string body, std::string const& mark, std::string const& value)
{
    for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark, at + value.size()))
        body.replace(at, mark.size(), value);
    return body;
}

// Waits in the page (up to 60 s) until the focus is on an element matching
// %WANT%; answers whether it came and where the focus stands.
std::string const kFocusOn = R"(
const want = %WANT%;
const where = () => {
  const at = document.activeElement;
  if (!at || at === document.body) return 'the page';
  const attrs = [...at.attributes].filter((a) => a.name !== 'class' && a.name !== 'style').slice(0, 4)
    .map((a) => `${a.name}="${a.value.slice(0, 30)}"`).join(' ');
  return `${at.tagName.toLowerCase()} ${attrs} "${(at.textContent ?? '').trim().slice(0, 30)}"`;
};
for (let i = 0; i < 1200 && !document.activeElement?.matches?.(want); i++) await new Promise((r) => setTimeout(r, 50));
return { on: Boolean(document.activeElement?.matches?.(want)), at: where() };
)";

// Waits in the page (up to 60 s) until an element matching %WANT% is drawn and
// can be pressed; answers its centre in the window's own coordinates.
std::string const kCentre = R"(
const want = %WANT%;
const ready = () => [...document.querySelectorAll(want)].find((el) => !el.disabled && el.getBoundingClientRect().width > 0);
for (let i = 0; i < 1200 && !ready(); i++) await new Promise((r) => setTimeout(r, 50));
const el = ready();
if (!el) return null;
el.scrollIntoView({ block: 'nearest' });
const box = el.getBoundingClientRect();
return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
)";

// Waits in the page (up to 60 s) until the focus has moved from where it
// stood before a key; answers whether it is inside %BOX% and where it is.
std::string const kMovedInside = R"(
const box = document.querySelector(%BOX%);
for (let i = 0; i < 1200 && document.activeElement === window.__focusBefore; i++) await new Promise((r) => setTimeout(r, 50));
const at = document.activeElement;
return { inside: Boolean(box && at && at !== box && box.contains(at)),
  at: at === document.body ? 'the page' : `${at?.tagName} ${at?.outerHTML.slice(0, 80)}` };
)";

struct Page {
    WebKitWebView* view;
    std::string window;
    bool dark;

    void press(std::string const& selector, char const* button = "1")
    {
        auto at = call(view, with(kCentre, "%WANT%", Json(selector).dump()), 90);
        ASSERT_TRUE(at.has_value()) << at.error();
        ASSERT_TRUE(at->is_array()) << selector << " is never drawn to be pressed";
        xdotool({ "mousemove", "--window", window, std::to_string((*at)[0].get<int>()),
                  std::to_string((*at)[1].get<int>()), "click", button });
    }
    void key(std::string const& name) { xdotool({ "key", "--clearmodifiers", name }); }
    // Types `words` into the focused box and waits (up to 60 s) until the box
    // holds them: the engine takes a click in a turn of its own, which may come
    // before the last keys.
    void type(std::string const& words)
    {
        xdotool({ "type", "--clearmodifiers", "--delay", "15", words });
        auto held = call(view, with("const words = %WORDS%;"
                                    " for (let i = 0; i < 1200 && !document.activeElement?.value?.endsWith(words); i++)"
                                    " await new Promise((r) => setTimeout(r, 50));"
                                    " return document.activeElement?.value?.endsWith(words) ?? false;",
                                    "%WORDS%", Json(words).dump()), 90);
        ASSERT_TRUE(held.has_value()) << held.error();
        ASSERT_EQ(*held, true) << "the keys did not all reach the box";
    }
    // Whether the focus comes onto `selector`, and where it stands.
    Json focus_on(std::string const& selector)
    {
        auto found = call(view, with(kFocusOn, "%WANT%", Json(selector).dump()), 90);
        EXPECT_TRUE(found.has_value()) << found.error();
        return found.value_or(Json::object());
    }
    void run(std::string const& body)
    {
        auto done = call(view, body, 90);
        ASSERT_TRUE(done.has_value()) << done.error();
    }
};

constexpr char kBenRow[] = "[data-cv-row=\"c:o1:c2\"]";
constexpr char kNameEditor[] = "[data-contact-name-editor=\"c2\"]";
constexpr char kNameInput[] = "[data-cv-editnameinput=\"c2\"]";

// Ben's row menu, its "Edit contact name", the editor open with the focus in its box.
void open_name_editor(Page& page)
{
    page.run("await window.__screens.show('chats-contact'); return true;");
    page.press(kBenRow, "3");
    page.press(".ctx-menu [data-cv-editname]");
    auto in_box = page.focus_on(kNameInput);
    ASSERT_EQ(in_box["on"], true) << "the editor opened with the focus on " << in_box["at"];
}

void open_rename(Page& page)
{
    page.run("await window.__screens.show('profile:overview'); return true;");
    page.press("[data-orvik-rename-open=\"o1\"]");
    auto in_box = page.focus_on("[data-orvik-rename-input=\"o1\"]");
    ASSERT_EQ(in_box["on"], true) << "the rename opened with the focus on " << in_box["at"];
}

void open_new_group(Page& page)
{
    page.run("await window.__screens.show('group-room'); return true;");
    page.press("[data-ux7-new=\"list\"]");
    page.press("[data-ux7-new-menu] [data-ux7-new-item=\"group\"]");
    auto in_dialog = page.focus_on("[data-new-group] #ngname");
    ASSERT_EQ(in_dialog["on"], true) << "New group opened with the focus on " << in_dialog["at"];
}

// One offer for each theme's pass: the first is saved by the second.
std::string offer_of(Page const& page) { return page.dark ? "of-seeds-2" : "of-seeds"; }

struct Case {
    char const* name;
    std::function<void(Page&)> act;
    char const* focus; // where the focus must be afterwards; %OFFER% is the pass's offer
};

std::vector<Case> const kCases {
    { "Edit contact name, Cancel", [](Page& p) { open_name_editor(p); p.press(".modal-actions [data-cv-editnamecancel]"); },
      kBenRow },
    { "Edit contact name, the close button", [](Page& p) { open_name_editor(p); p.press(".drawer-x[data-cv-editnamecancel]"); },
      kBenRow },
    { "Edit contact name, Escape", [](Page& p) { open_name_editor(p); p.key("Escape"); }, kBenRow },
    { "Edit contact name, Enter", [](Page& p) { open_name_editor(p); p.type(" B"); p.key("Return"); }, kBenRow },
    { "Edit contact name, Save", [](Page& p) { open_name_editor(p); p.type(" S"); p.press("[data-cv-editnamesave=\"c2\"]"); },
      kBenRow },
    { "Rename an orvik, Enter", [](Page& p) { open_rename(p); p.key("Return"); }, "[data-orvik-rename-open=\"o1\"]" },
    { "Rename an orvik, Save", [](Page& p) { open_rename(p); p.press("[data-orvik-rename-save=\"o1\"]"); },
      "[data-orvik-rename-open=\"o1\"]" },
    { "Rename an orvik, Escape", [](Page& p) { open_rename(p); p.key("Escape"); }, "[data-orvik-rename-open=\"o1\"]" },
    { "Rename an orvik, Cancel", [](Page& p) { open_rename(p); p.press("[data-orvik-rename-cancel=\"o1\"]"); },
      "[data-orvik-rename-open=\"o1\"]" },
    { "New group, Escape", [](Page& p) { open_new_group(p); p.key("Escape"); }, "[data-ux7-new=\"list\"]" },
    { "New group, Cancel", [](Page& p) { open_new_group(p); p.press("[data-new-group] .modal-actions [data-action=\"ngclose\"]"); },
      "[data-ux7-new=\"list\"]" },
    { "Escape on the connect card that opened on its own",
      [](Page& p) {
          // As the first run lands on the new orvik's Profile, one with no AI app
          // connected yet: nothing on the page opened the card.
          p.run("await window.__screens.show('team'); return true;");
          p.press("[data-cv-rolecard=\"o2\"]");
          p.run("for (let i = 0; i < 1200 && !document.querySelector('[data-prof-page] [data-readiness-orvik=\"o2\"]'); i++)"
                " await new Promise((r) => setTimeout(r, 50));"
                " document.activeElement?.blur();"
                " (await import('/src/sessions/connect-card.js')).openConnectCard('o2', { firstLaunch: true });"
                " (await import('/src/frame/frame.js')).render(); return true;");
          auto in_card = p.focus_on("[data-connect-entry] *");
          ASSERT_EQ(in_card["on"], true) << "the card opened with the focus on " << in_card["at"];
          p.key("Escape");
      },
      "[data-prof-page] [data-readiness-orvik=\"o2\"], [data-prof-page] [data-readiness-new-check=\"o2\"]" },
    { "Accept on a file offer",
      [](Page& p) {
          std::string card = with("[data-conversation-file-card=\"%OFFER%\"]", "%OFFER%", offer_of(p));
          p.run("await window.__screens.show('chats-contact-files'); return true;");
          p.press(card + " [data-transfer-decide=\"accept\"]");
      },
      "[data-conversation-file-card=\"%OFFER%\"] [data-keep-focus]" },
};

class FocusKeptInTheWindow : public testing::HostedPageSuite<> {
protected:
    // The page in a window of its own, in `theme`, with the X focus on it.
    void open(testing::Window& win, Page& page, bool dark)
    {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        auto opened = testing::open_page(win, context, *host, 1440, 900);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto probe = testing::read_source("test/window-screens-probe.js");
        ASSERT_FALSE(probe.empty());
        ASSERT_TRUE(call(win.view, probe + "\nreturn true;").has_value());
        gtk_window_present(GTK_WINDOW(win.window));
        auto id = xdotool({ "search", "--sync", "--onlyvisible", "--name", "Quillmere" });
        id = id.substr(0, id.find('\n'));
        ASSERT_FALSE(id.empty()) << "the window is not on the display";
        xdotool({ "windowfocus", "--sync", id });
        page = Page { win.view, id, dark };
    }
};

TEST_F(FocusKeptInTheWindow, AfterEachActionInPlace)
{
    ASSERT_TRUE(setup_fault.empty()) << setup_fault;
    for (bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        testing::Window win;
        Page page { nullptr, "", false };
        open(win, page, dark);
        ASSERT_NE(page.view, nullptr);
        for (auto const& one : kCases) {
            SCOPED_TRACE(one.name);
            one.act(page);
            if (HasFatalFailure())
                return;
            auto after = page.focus_on(with(one.focus, "%OFFER%", offer_of(page)));
            EXPECT_EQ(after["on"], true) << one.name << ": the focus is on " << after["at"];
        }
    }
}

TEST_F(FocusKeptInTheWindow, TabStaysInsideTheContactNameEditor)
{
    ASSERT_TRUE(setup_fault.empty()) << setup_fault;
    testing::Window win;
    Page page { nullptr, "", false };
    open(win, page, false);
    ASSERT_NE(page.view, nullptr);
    open_name_editor(page);
    ASSERT_FALSE(HasFatalFailure());
    auto dialog = call(page.view, with("const box = document.querySelector(%BOX%);"
                                       " return box ? [box.getAttribute('role'), box.getAttribute('aria-modal'),"
                                       " box.getAttribute('aria-labelledby') ? document.getElementById("
                                       "box.getAttribute('aria-labelledby'))?.textContent ?? null : box.getAttribute('aria-label')] : null;",
                                   "%BOX%", Json(kNameEditor).dump()));
    ASSERT_TRUE(dialog.has_value()) << dialog.error();
    EXPECT_EQ(*dialog, Json::array({ "dialog", "true", "Edit contact name" }));
    // Round the dialog's controls twice each way: every stop is inside it.
    for (char const* key : { "Tab", "shift+Tab" }) {
        for (int press = 0; press < 8; ++press) {
            page.run("window.__focusBefore = document.activeElement; return true;");
            page.key(key);
            auto at = call(page.view, with(kMovedInside, "%BOX%", Json(kNameEditor).dump()), 90);
            ASSERT_TRUE(at.has_value()) << at.error();
            EXPECT_EQ((*at)["inside"], true) << key << " press " << press + 1 << " left the dialog for " << (*at)["at"];
        }
    }
    page.key("Escape");
    auto back = page.focus_on(kBenRow);
    EXPECT_EQ(back["on"], true) << "after Escape the focus is on " << back["at"];
}

}
}
