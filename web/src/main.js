// The page's entry module. For now it only shows that the page loaded under
// its policy and can reach the application through the shell script API; the
// page frame replaces it.

const mount = document.getElementById('app');

function mark(state, detail) {
  if (!mount) return;
  mount.dataset.boot = state;
  const line = document.createElement('p');
  line.textContent = detail;
  mount.replaceChildren(line);
}

async function boot() {
  const shell = window.QuillmereShell;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function') {
    mark('no-shell', 'Quillmere is starting.');
    return;
  }
  mark('loaded', 'Quillmere is starting.');
  try {
    await shell.core.invoke('desktop_system_status', {});
    mark('ready', 'Quillmere is ready.');
  } catch (error) {
    // The command surface words failures properly once it exists; here a
    // failure only means the application answered.
    mark('answered', 'Quillmere is starting.');
  }
}

boot();
