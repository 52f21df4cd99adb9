// An orvik's presence as the owner's window engine paints it: WebKitGTK on
// its own Xvfb display runs the page from the page host (the real command
// handler over a planted account served by stand-in daemons). On the Chats
// screen (its rail and Pim's Direct line row and header), the Team card and
// the Profile with its Readiness card, every mark of an orvik shows the key
// the page gives it; for each key every surface draws the one colour of that
// key, green for on, a faded green for recently active (never amber, which
// says only that something waits for the owner), a green-grey for offline
// and unknown, each standing out of what it is painted over at 3:1;
// and the Team card's service line stands apart from its presence, its dot
// in its own tone. Light and dark.

#include "common/json.h"
#include "tests/shell/page_host_window.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::platform {
namespace {

using common::Json;
using testing::call;

// Shows each surface by the page's own controls, then reads every mark's
// painted colour for every key the page can give it (the mark wears the
// class the page would give for that key while it is read). Answers the
// faults found, as sentences.
std::string const kMarks = R"(
const { state } = await import('/src/core/app-state.js');
const { presenceView } = await import('/src/conversations/conversation-list-model.js');
const faults = [];
const until = async (selector) => {
  for (let i = 0; i < 1200 && !document.querySelector(selector); i++) await new Promise((r) => setTimeout(r, 50));
  const found = document.querySelector(selector);
  if (!found) faults.push(`${selector} is never drawn`);
  return found;
};
const rgb = (text) => {
  const m = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(text) ?? [];
  return { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]), a: m[4] === undefined ? 1 : Number(m[4]), text };
};
const chroma = (c) => Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b);
const greenHue = (c) => c.g > c.r + 40 && c.g > c.b + 20;
const green = (c) => c.a > 0.9 && greenHue(c);
const fadedGreen = (c) => c.a > 0.5 && c.a <= 0.9 && greenHue(c);
const grey = (c) => c.a > 0.9 && chroma(c) <= 32;
// What a mark is painted over: its ancestors' fills laid one on another.
const backdrop = (el) => {
  const layers = [];
  for (let node = el.parentElement; node; node = node.parentElement) {
    const fill = rgb(getComputedStyle(node).backgroundColor);
    if (fill.a > 0) layers.push(fill);
    if (fill.a >= 1) break;
  }
  let under = { r: 255, g: 255, b: 255 };
  for (const fill of layers.reverse()) {
    under = { r: fill.r * fill.a + under.r * (1 - fill.a), g: fill.g * fill.a + under.g * (1 - fill.a),
      b: fill.b * fill.a + under.b * (1 - fill.a) };
  }
  return under;
};
const luminance = (c) => [c.r, c.g, c.b].map((v) => v / 255)
  .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
  .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
// How one mark paints `key`: a ring by its border, a dot by its fill.
const paint = (el, kind, key) => {
  const was = el.className;
  if (kind === 'ring') el.className = `presence-ring ${key}`;
  else if (kind === 'card-dot') el.className = `dot dot--${key}`;
  else el.className = `${was.split(' ')[0]} ${key}`;
  const style = getComputedStyle(el);
  const colour = rgb(kind === 'ring' ? style.borderTopColor : style.backgroundColor);
  el.className = was;
  return colour;
};
const keyOf = (id) => presenceView(state.projection.roster.find((row) => row.orvik_id === id), Date.now()).key;
const byKey = { on: [], recent: [], off: [], unknown: [] };
const look = (surface, el, kind, keys = ['on', 'recent', 'off', 'unknown']) => {
  for (const key of keys) {
    const colour = paint(el, kind, key);
    byKey[key].push({ surface, colour });
    const none = kind === 'ring' && (key === 'off' || key === 'unknown');
    if (none ? colour.a !== 0 : key === 'on' ? !green(colour) : key === 'recent' ? !fadedGreen(colour) : !grey(colour)) {
      faults.push(`${surface} paints ${key} in ${colour.text}`);
    }
    // A mark says its key beside the word: it stands out of what it is
    // painted over at 3:1, a see-through one as it shows over that.
    if (colour.a > 0) {
      const under = backdrop(el);
      const shown = { r: colour.r * colour.a + under.r * (1 - colour.a), g: colour.g * colour.a + under.g * (1 - colour.a),
        b: colour.b * colour.a + under.b * (1 - colour.a) };
      if (contrast(shown, under) < 3) {
        faults.push(`${surface} paints ${key} at ${contrast(shown, under).toFixed(2)}:1 over what is behind it`);
      }
    }
  }
};
// A new reading repaints the marks on the page's next paint: a mark is
// judged once it has had its paints (up to 30 s) to show the page's key.
const drawn = async (surface, selector, attribute, id) => {
  const keyDrawn = () => {
    const el = document.querySelector(selector);
    return el ? (attribute ? el.getAttribute(attribute) : el.classList[1]?.replace(/^dot--/, '')) : 'nothing';
  };
  for (let i = 0; i < 600 && keyDrawn() !== keyOf(id); i++) await new Promise((r) => setTimeout(r, 50));
  if (keyDrawn() !== keyOf(id)) faults.push(`${surface} is drawn as ${keyDrawn()}, the page gives ${keyOf(id)}`);
};

await window.__screens.show('direct-line');
for (const id of ['o1', 'o2']) await drawn(`the Chats row of ${id}`, `[data-cv-row="dl:${id}"] .presence-ring`, '', id);
await drawn("Pim's header", '[data-ux7-head="dl:o1"] .ux7-head-sub', 'data-presence', 'o1');
look('the Chats row ring', await until('[data-cv-row="dl:o1"] .presence-ring'), 'ring');
look("the rail's dot", await until('[data-rail-orvik="o1"] .connection-dot'), 'class', ['on', 'off']);

await window.__screens.show('team');
const card = await until('[data-orvik-card="o1"] .health-line');
for (const id of ['o1', 'o2']) {
  await drawn(`the Team card ring of ${id}`, `[data-orvik-card="${id}"] .presence-ring`, '', id);
  await drawn(`the Team card dot of ${id}`, `[data-orvik-card="${id}"] .presence-line .dot`, '', id);
}
look('the Team card ring', await until('[data-orvik-card="o1"] .presence-ring'), 'ring');
look('the Team card dot', await until('[data-orvik-card="o1"] .presence-line .dot'), 'card-dot');
// The service line says whether the orvik's service answers, apart from
// whether an AI chat is on duty: a line of its own, its dot in its tone.
const presenceLine = document.querySelector('[data-orvik-card="o1"] .presence-line').getBoundingClientRect();
if (card.getBoundingClientRect().top < presenceLine.bottom) faults.push("the Team card's service line shares the presence line");
if (card.textContent.trim() === 'Available' && !green(rgb(getComputedStyle(card.querySelector('.dot')).backgroundColor))) {
  faults.push(`the Team card's "Available" has its dot in ${getComputedStyle(card.querySelector('.dot')).backgroundColor}`);
}
if (!/Available|Offline|Starting|Needs attention|Managed externally|Service check running|Status not reported yet/.test(card.textContent)) {
  faults.push(`the Team card's service line reads ${card.textContent}`);
}

await window.__screens.show('profile:overview');
await drawn('the Profile ring', '[data-prof-page] .prof-face .presence-ring', '', 'o1');
look('the Profile ring', await until('[data-prof-page] .prof-face .presence-ring'), 'ring');
look("the Readiness card's dot", await until('[data-prof-page] .presence-dot'), 'class');

// One key, one colour, whatever surface draws it.
for (const [key, seen] of Object.entries(byKey)) {
  const colours = new Set(seen.filter((one) => one.colour.a !== 0).map((one) => one.colour.text));
  if (colours.size > 1) faults.push(`${key} is painted ${seen.map((one) => `${one.colour.text} by ${one.surface}`).join(', ')}`);
}
return faults;
)";

class PresenceMarksInTheWindow : public testing::HostedPageSuite<> { };

TEST_F(PresenceMarksInTheWindow, OneKeyOneColourOnEverySurface)
{
    ASSERT_TRUE(setup_fault.empty()) << setup_fault;
    auto probe = testing::read_source("test/window-screens-probe.js");
    ASSERT_FALSE(probe.empty());
    for (bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        testing::Window win;
        auto theme = testing::open_page(win, context, *host, 1440, 900);
        ASSERT_TRUE(theme.has_value()) << theme.error();
        ASSERT_EQ(*theme, dark ? "dark" : "day");
        ASSERT_TRUE(call(win.view, probe + "\nreturn true;").has_value());
        auto faults = call(win.view, kMarks, 240);
        ASSERT_TRUE(faults.has_value()) << faults.error();
        ASSERT_TRUE(faults->is_array()) << faults->dump();
        std::string listing;
        for (auto const& fault : *faults)
            listing += fault.get<std::string>() + "\n";
        EXPECT_TRUE(faults->empty()) << listing;
    }
}

}
}
