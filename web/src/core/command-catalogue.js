// The one catalogue of commands (command-catalogue.json): every command the
// backend answers, with the daemon routes and command lines the desktop
// reaches through them, and the names the packaged application registers.
//
// The build makes two things of it: the backend's classification tables and
// the window's permission set (tools/gen_command_tables.mjs), and the page's
// command surface, core/projection-api.js (tools/gen_command_surface.mjs).
// The page itself never loads the catalogue.
//
// A shell command's row is [name, public surface, access, wrapper shape,
// runtime acquisition if any]. The wrapper shape is
//
//   [read |focus ]wrapperName(parameters)        or   familyName.member(...)
//
// `read` wrappers hand their failures over normalised, `focus` ones need the
// installed app's command bridge. A parameter is `key` (sent as given),
// `key:form`, a group `{key, key:form, ...}` read from one argument object,
// `{...}` (the argument object's defined keys as they stand, with
// `key??value` extras), or `args` (the object itself). `=value` is the
// default of a key left undefined, `??value` of one left undefined or null,
// `||value` what a form's empty result is replaced by, `as name` the key the
// command is sent. The forms are the bridge's SHAPES (core/command-bridge.js);
// a form ending in `?` leaves its key out when the value gives nothing to
// send. `by hand NAME` is a wrapper whose logic no row can say
// (core/commands-by-hand.js); `by its own module` a command a feature module
// calls itself.
//
// A daemon route's or command line's row is [id, kind, method, path, public
// surface, access].

import catalogue from './command-catalogue.json' with { type: 'json' };

const shapes = {};
const shellRecord = ([id, publicSurface, access, shape, runtimeAcquisition]) => {
  shapes[id] = shape;
  const entry = { id, kind: 'shell_command', method: 'invoke', path: id, publicSurface, access };
  if (runtimeAcquisition) entry.runtimeAcquisition = runtimeAcquisition;
  return Object.freeze(entry);
};
const routeRecord = ([id, kind, method, path, publicSurface, access]) =>
  Object.freeze({ id, kind, method, path, publicSurface, access });

export const DESKTOP_IPC_CALLS = Object.freeze([
  ...catalogue.shellCommands.map(shellRecord),
  ...catalogue.daemonRoutesAndCommandLines.map(routeRecord),
]);

// The command names the packaged application registers.
export const INTERNAL_PREVIEW_COMMANDS = Object.freeze([...catalogue.packagedCommands]);

// The wrapper shape of every shell command, by command name.
export const COMMAND_WRAPPER_SHAPES = Object.freeze(shapes);
