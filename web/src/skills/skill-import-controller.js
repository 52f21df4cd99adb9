// The owner's side of importing a skill from this computer, one entry per
// orvik: choose a SKILL.md, look at its folder, choose the whole folder or
// the SKILL.md alone, preview, then confirm or cancel. The controller draws
// nothing and calls no command itself: the page hands it five asynchronous
// legs, and every surface draws the one view it computes. Answers of calls
// that are no longer the entry's own are dropped by the request id.

export const SKILL_IMPORT_SENTENCES = Object.freeze({
  wrong_file: "That file isn't a skill. Choose the skill's SKILL.md, or the folder that holds it.",
  unrecognized_selection:
    "Quillmere couldn't tell whether that is a skill. Choose the skill's SKILL.md, or the folder that holds it.",
  empty_folder: 'That folder has no skill in it — Quillmere looked for a SKILL.md inside it and found none.',
  permission_denied:
    "Quillmere isn't allowed to read that skill. Give it access to that folder, then choose the skill again.",
  pick_refused: "Choosing a skill isn't available right now. Try again.",
  picker_unavailable: "Choosing a skill isn't available right now. Try again.",
  preview_unreadable: "Quillmere couldn't review that skill. Choose it again.",
  preview_failed: "Quillmere couldn't review that skill. Choose it again.",
  import_unconfirmed: "Quillmere couldn't confirm the result. Retry checks the same reviewed skill.",
  repreview_required: 'That review is no longer current. Choose the skill again.',
});
export const FOLDER_CHANGED_SENTENCE =
  'That skill folder changed while Quillmere was reading it. Choose the skill again.';
export const WHOLE_FOLDER_REASON = "This folder is too big to be one skill, or holds a link Quillmere won't follow"
  + ' — only SKILL.md can be imported from it.';
export const EDUCATION_LINE = 'Add a skill from this computer — choose its SKILL.md, or drop the skill\'s folder here.'
  + ' It is read line by line before anything is added.';
export const SETUP_NOTE = 'Choose a local path when the desktop file picker is available.';
export const IMPORT_UNFINISHED_LINE = "Import didn't finish. The reviewed skill is still here — try again.";
export const IMPORT_ACTION_LABEL = 'Import skill…';

const MANIFEST = 'SKILL.md';
const PERMISSION_CODES = new Set(['permission_denied', 'access_denied', 'eacces']);
const EMPTY_FOLDER_CODES = new Set(['missing_manifest', 'empty_folder', 'no_manifest']);
const FINAL_CONFIRM_CODES = new Set(['preview_rejected', 'preview_expired', 'source_changed']);
const FINAL_CONFIRM_WORDS = ['preview again', 'preview it again', 'changed after', 'changed since', 'preview expired',
  'was not added'];
const USUAL_FOLDERS = new Set(['scripts', 'references', 'reference', 'assets', 'templates', 'examples', 'resources']);
const USUAL_TOP_FILES = new Set([MANIFEST, 'LICENSE', 'LICENSE.txt', 'LICENSE.md', 'README', 'README.md', '.DS_Store']);
const EMPTY_FOLDER_PATTERN = new RegExp(
  "(does not contain|doesn't contain|\\bno\\b|without|missing|not find|couldn't find|could not find|didn't find"
  + "|did not find)[^.]{0,40}skill\\.md", 'i');

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const lower = (value) => text(value).toLowerCase();

/** A finite count of at least 0, rounded down; anything else is no count (null). */
export function countOf(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : null;
}

const segments = (path) => text(path).split(/[/\\]/);
const lastSegment = (path) => segments(path).filter((part) => part !== '').pop() ?? '';

/** The page's copy of an inspection answer, or null when it is unreadable. */
export function readInspection(answer) {
  if (!isObject(answer)) return null;
  const manifestPath = trimmed(answer.manifest_path);
  if (!manifestPath || segments(manifestPath).pop() !== MANIFEST) return null;
  const folderPath = trimmed(answer.folder_path);
  const files = (Array.isArray(answer.files) ? answer.files : [])
    .filter(isObject)
    .map((row) => ({ path: trimmed(row.path).replace(/\\/g, '/'), size_bytes: countOf(row.size_bytes) }))
    .filter((row) => row.path !== '');
  const filesComplete = answer.files_complete === true;
  return {
    manifest_path: manifestPath,
    folder_path: folderPath,
    folder_name: text(answer.folder_name) || lastSegment(folderPath),
    manifest_name: text(answer.manifest_name),
    files,
    files_complete: filesComplete,
    folder_importable: answer.folder_importable === true && filesComplete,
    common_place: answer.common_place === true,
    only_manifest: filesComplete && files.length === 1 && files[0].path === MANIFEST,
  };
}

/** The page's copy of a preview answer, or null without a preview id. */
export function readPreview(answer, staged) {
  const body = isObject(answer) && isObject(answer.preview) ? answer.preview : answer;
  if (!isObject(body) || !trimmed(body.preview_id)) return null;
  return {
    preview_id: body.preview_id,
    skill_name: trimmed(body.skill_name) || 'Shared skill',
    canonical_path: text(body.canonical_path),
    file_count: countOf(body.file_count),
    content_bytes: countOf(body.content_bytes),
    staged: staged === true,
  };
}

function usualFile(path) {
  const parts = path.split('/');
  return parts.length > 1 ? USUAL_FOLDERS.has(parts[0]) : USUAL_TOP_FILES.has(path);
}

/** Whether a first review takes the whole folder ("folder") or the SKILL.md alone. */
export function skillImportDefaultScope(inspection) {
  if (!inspection || !inspection.folder_importable) return 'manifest_only';
  if (inspection.only_manifest) return 'folder';
  if (inspection.common_place) return 'manifest_only';
  const name = text(inspection.manifest_name);
  if (name !== '' && name.toLowerCase() === text(inspection.folder_name).toLowerCase()) return 'folder';
  return inspection.files.every((row) => usualFile(row.path)) ? 'folder' : 'manifest_only';
}

function checkedManifest(path) {
  if (/[/\\]$/.test(path) || lastSegment(path) !== MANIFEST) return { kind: 'refusal', outcome: 'wrong_file', line: '' };
  return { kind: 'path', path, picked: 'manifest' };
}

/** Reads what the pick leg answered, given the shape that was asked for. */
export function readSelection(answer, requested) {
  if (answer === null || answer === undefined || answer === false) return { kind: 'cancel' };
  if (typeof answer !== 'string' && !isObject(answer)) return { kind: 'cancel' };
  if (isObject(answer) && answer.cancelled === true) return { kind: 'cancel' };
  if (isObject(answer) && (answer.refusal !== undefined || answer.error !== undefined)) {
    const refusal = answer.refusal !== undefined ? answer.refusal : answer.error;
    const code = lower(typeof refusal === 'string' ? refusal : refusal?.code);
    return {
      kind: 'refusal',
      outcome: PERMISSION_CODES.has(code) ? 'permission_denied' : 'pick_refused',
      line: isObject(refusal) ? trimmed(refusal.user_message) : '',
    };
  }
  let declared = '';
  if (isObject(answer)) {
    const kind = lower(answer.kind);
    if (answer.is_directory === true || ['folder', 'directory', 'dir'].includes(kind)) declared = 'folder';
    else if (answer.is_directory === false || ['file', 'manifest'].includes(kind)) declared = 'file';
  }
  const path = typeof answer === 'string' ? answer.trim() : trimmed(answer.path ?? answer.selected_path);
  if (!path) return { kind: 'cancel' };
  if (declared === 'folder') return { kind: 'path', path, picked: 'folder' };
  if (declared === 'file') {
    return requested === 'folder' ? { kind: 'refusal', outcome: 'unrecognized_selection', line: '' } : checkedManifest(path);
  }
  if (requested === 'folder') return { kind: 'path', path, picked: 'folder' };
  if (requested === 'manifest') return checkedManifest(path);
  if (/[/\\]\s*$/.test(path)) return { kind: 'path', path, picked: 'folder' };
  if (segments(path).pop() === MANIFEST) return { kind: 'path', path, picked: 'manifest' };
  return { kind: 'refusal', outcome: 'unrecognized_selection', line: '' };
}

function failureSentence(failure) {
  if (typeof failure === 'string') return failure;
  return trimmed(failure?.user_message) || trimmed(failure?.message);
}

function freshEntry() {
  return {
    phase: 'idle', surface: 'chats', request_id: 0, picked_kind: '', picked_path: '', inspection: null, scope: '',
    preview: null, outcome: '', error_code: '', error_line: '', catalog_id: '',
  };
}

function copyEntry(entry) {
  return {
    ...entry,
    inspection: entry.inspection ? { ...entry.inspection, files: entry.inspection.files.map((row) => ({ ...row })) } : null,
    preview: entry.preview ? { ...entry.preview } : null,
  };
}

const BUSY_PHASES = new Set(['picking', 'previewing', 'ready', 'confirming']);
export const isBusyEntry = (entry) => BUSY_PHASES.has(entry.phase) || (entry.phase === 'error' && !!entry.preview);

export function createSkillImportController({ dialogAvailable = false, legs = {} } = {}) {
  const entries = new Map();
  let counter = 0;
  const nextRequest = () => {
    counter += 1;
    return counter;
  };
  const keyOf = (orvikId) => trimmed(orvikId);
  const entryFor = (key) => {
    if (!entries.has(key)) entries.set(key, freshEntry());
    return entries.get(key);
  };
  const answerOf = (key) => (key ? copyEntry(entryFor(key)) : freshEntry());

  function discardStaged(key, preview) {
    if (!preview?.staged || typeof legs.discard !== 'function') return;
    try {
      Promise.resolve(legs.discard(key, preview.preview_id)).catch(() => {});
    } catch {
      // A failed discard is never shown.
    }
  }

  function settle(entry, outcome, line = '') {
    Object.assign(entry, {
      phase: 'error', preview: null, inspection: null, scope: '', outcome, error_code: outcome,
      error_line: line || SKILL_IMPORT_SENTENCES[outcome] || '',
    });
  }

  function previewFailure(entry, failure) {
    const code = lower(failure?.code);
    const sentence = failureSentence(failure);
    const said = sentence.toLowerCase();
    if (PERMISSION_CODES.has(code) || ['permission denied', 'not permitted', 'not allowed to read'].some((w) => said.includes(w))) {
      settle(entry, 'permission_denied');
    } else if (EMPTY_FOLDER_CODES.has(code) || EMPTY_FOLDER_PATTERN.test(sentence)) {
      settle(entry, 'empty_folder');
    } else {
      settle(entry, 'preview_failed', trimmed(failure?.user_message));
    }
  }

  async function runPreview(key, entry, request) {
    const inspection = entry.inspection;
    const path = inspection ? inspection.manifest_path : entry.picked_path;
    const unit = inspection ? (entry.scope === 'manifest_only' ? 'manifest_only' : 'manifest') : entry.picked_kind;
    const staged = unit === 'manifest_only';
    try {
      const answer = await legs.preview(key, path, unit);
      const copy = readPreview(answer, staged);
      if (entry.request_id !== request) {
        discardStaged(key, copy);
        return;
      }
      if (copy && !staged && inspection && !inspection.only_manifest && inspection.files_complete) {
        const bytes = inspection.files.reduce((sum, row) => sum + (row.size_bytes ?? 0), 0);
        if (copy.file_count !== inspection.files.length || copy.content_bytes !== bytes) {
          settle(entry, 'preview_failed', FOLDER_CHANGED_SENTENCE);
          return;
        }
      }
      if (!copy) {
        settle(entry, 'preview_unreadable');
        return;
      }
      Object.assign(entry, { phase: 'ready', preview: copy, outcome: 'reviewed', error_code: '', error_line: '' });
    } catch (failure) {
      if (entry.request_id === request) previewFailure(entry, failure);
    }
  }

  async function inspectAndPreview(key, entry, request, path, kind) {
    Object.assign(entry, {
      phase: 'previewing', picked_kind: kind, picked_path: path, inspection: null, scope: '', preview: null,
      error_code: '', error_line: '', catalog_id: '',
    });
    let answer;
    try {
      answer = await legs.inspect(key, path, kind);
    } catch (failure) {
      if (entry.request_id === request) previewFailure(entry, failure);
      return;
    }
    if (entry.request_id !== request) return;
    const inspection = readInspection(answer);
    if (!inspection) {
      settle(entry, 'preview_unreadable');
      return;
    }
    entry.inspection = inspection;
    entry.scope = skillImportDefaultScope(inspection);
    await runPreview(key, entry, request);
  }

  async function begin(key, entry, request, selection) {
    if (selection.kind === 'cancel') {
      Object.assign(entry, { phase: 'idle', outcome: 'cancelled', error_code: '', error_line: '' });
    } else if (selection.kind === 'refusal') {
      settle(entry, selection.outcome, selection.line);
    } else {
      await inspectAndPreview(key, entry, request, selection.path, selection.picked);
    }
  }

  async function start(orvikId, surface = 'chats', shape = 'manifest') {
    const key = keyOf(orvikId);
    if (!key) return freshEntry();
    const entry = entryFor(key);
    if (isBusyEntry(entry)) return copyEntry(entry);
    const request = nextRequest();
    const requested = shape === 'folder' || shape === 'manifest' ? shape : 'any';
    Object.assign(entry, { ...freshEntry(), phase: 'picking', surface, request_id: request });
    if (!dialogAvailable || typeof legs.pick !== 'function' || typeof legs.preview !== 'function') {
      settle(entry, 'picker_unavailable');
      return copyEntry(entry);
    }
    let answer;
    try {
      answer = await legs.pick(key, surface, requested);
    } catch (failure) {
      if (entry.request_id === request) settle(entry, 'pick_refused', isObject(failure) ? trimmed(failure.user_message) : '');
      return copyEntry(entry);
    }
    if (entry.request_id !== request) return copyEntry(entry);
    await begin(key, entry, request, readSelection(answer, requested));
    return copyEntry(entry);
  }

  async function startFromPath(orvikId, surface = 'chats', path = '', kind = 'manifest') {
    const key = keyOf(orvikId);
    if (!key) return freshEntry();
    const entry = entryFor(key);
    if (isBusyEntry(entry)) return copyEntry(entry);
    const request = nextRequest();
    Object.assign(entry, { ...freshEntry(), phase: 'previewing', surface, request_id: request });
    if (typeof legs.preview !== 'function' || typeof legs.inspect !== 'function') {
      settle(entry, 'picker_unavailable');
      return copyEntry(entry);
    }
    const requested = kind === 'folder' ? 'folder' : 'manifest';
    const declared = { path, kind: requested === 'folder' ? 'folder' : 'file' };
    await begin(key, entry, request, readSelection(declared, requested));
    return copyEntry(entry);
  }

  async function setScope(orvikId, unit) {
    const key = keyOf(orvikId);
    if (!key) return freshEntry();
    const entry = entryFor(key);
    const inspection = entry.inspection;
    const refused = !['folder', 'manifest_only'].includes(unit) || !inspection || inspection.only_manifest
      || !['ready', 'error', 'previewing'].includes(entry.phase)
      || (unit === 'folder' && !inspection.folder_importable)
      || (unit === entry.scope && entry.preview);
    if (refused) return copyEntry(entry);
    const request = nextRequest();
    discardStaged(key, entry.preview);
    Object.assign(entry, { request_id: request, phase: 'previewing', scope: unit, preview: null, error_code: '',
      error_line: '' });
    await runPreview(key, entry, request);
    return copyEntry(entry);
  }

  async function confirm(orvikId) {
    const key = keyOf(orvikId);
    if (!key) return freshEntry();
    const entry = entryFor(key);
    if (!entry.preview || !['ready', 'error'].includes(entry.phase)) return copyEntry(entry);
    const request = nextRequest();
    const preview = entry.preview;
    const previewId = preview.preview_id;
    Object.assign(entry, { phase: 'confirming', request_id: request });
    const current = () => entry.request_id === request && entry.preview?.preview_id === previewId;
    let failure = null;
    let answer = null;
    try {
      answer = await legs.confirm(key, previewId);
      const result = isObject(answer) && isObject(answer.result) ? answer.result : null;
      const status = trimmed(result && typeof result.status === 'string' ? result.status : answer?.status);
      if (status !== 'included') {
        const message = isObject(answer) && typeof answer.message === 'string' ? answer.message : text(result?.message);
        failure = { code: 'preview_rejected', message, user_message: message };
      }
    } catch (thrown) {
      failure = thrown ?? {};
    }
    if (!current()) return copyEntry(entry);
    if (!failure) {
      const result = isObject(answer.result) ? answer.result : {};
      Object.assign(entry, {
        phase: 'imported', outcome: 'imported', catalog_id: text(result.catalog_id) || text(answer.catalog_id),
        error_code: '', error_line: '',
      });
      return copyEntry(entry);
    }
    const code = lower(failure?.code);
    const sentence = failureSentence(failure);
    const said = sentence.toLowerCase();
    const line = isObject(failure) ? trimmed(failure.user_message) : '';
    if (FINAL_CONFIRM_CODES.has(code) || FINAL_CONFIRM_WORDS.some((word) => said.includes(word))) {
      discardStaged(key, preview);
      Object.assign(entry, {
        phase: 'repreview_required', preview: null, outcome: 'repreview_required', error_code: code || 'preview_rejected',
        error_line: line || SKILL_IMPORT_SENTENCES.repreview_required,
      });
    } else {
      Object.assign(entry, {
        phase: 'error', outcome: 'import_unconfirmed', error_code: code || 'response_unconfirmed',
        error_line: line || SKILL_IMPORT_SENTENCES.import_unconfirmed,
      });
    }
    return copyEntry(entry);
  }

  function cancel(orvikId) {
    const key = keyOf(orvikId);
    if (!key) return freshEntry();
    const entry = entryFor(key);
    if (entry.phase === 'confirming') return copyEntry(entry);
    discardStaged(key, entry.preview);
    Object.assign(entry, { ...freshEntry(), surface: entry.surface, request_id: nextRequest(), outcome: 'cancelled' });
    return copyEntry(entry);
  }

  function view(orvikId, { displayName = '', catalogRows = [] } = {}) {
    const entry = answerOf(keyOf(orvikId));
    const busy = isBusyEntry(entry);
    const inspection = entry.inspection;
    const preview = entry.preview;
    const reading = entry.phase === 'previewing';
    const scopeChoice = inspection && !inspection.only_manifest ? {
      selected: entry.scope,
      folderAllowed: inspection.folder_importable,
      reason: WHOLE_FOLDER_REASON,
      files: inspection.files,
      complete: inspection.files_complete,
      folderName: inspection.folder_name,
    } : null;
    const card = preview || (reading && inspection) ? {
      previewId: preview ? preview.preview_id : '',
      name: preview ? preview.skill_name : (inspection.manifest_name || inspection.folder_name),
      pickedPath: entry.picked_path,
      canonicalPath: preview ? preview.canonical_path : '',
      fileCount: preview ? preview.file_count : null,
      contentBytes: preview ? preview.content_bytes : null,
      scope: entry.scope,
      scopeChoice,
      reading,
      contentsKnown: !!preview && preview.file_count !== null && preview.content_bytes !== null,
    } : null;
    let errorLine = entry.error_line;
    if (!errorLine && entry.phase === 'error') errorLine = preview ? IMPORT_UNFINISHED_LINE : SKILL_IMPORT_SENTENCES.preview_failed;
    if (!errorLine && entry.phase === 'repreview_required') errorLine = SKILL_IMPORT_SENTENCES.repreview_required;
    return {
      phase: entry.phase,
      outcome: entry.outcome,
      surface: entry.surface,
      busy,
      confirming: entry.phase === 'confirming',
      action: { shown: dialogAvailable, enabled: dialogAvailable && !busy, label: IMPORT_ACTION_LABEL },
      educationLine: (Array.isArray(catalogRows) ? catalogRows.length === 0 : true) && dialogAvailable && !preview
        && entry.phase !== 'imported' ? EDUCATION_LINE : '',
      setupNote: dialogAvailable ? '' : SETUP_NOTE,
      card,
      errorLine,
      resultLine: entry.phase === 'imported' ? `Imported into ${displayName}. Use Share to send a copy.` : '',
      catalogId: entry.catalog_id,
      errorCode: entry.error_code,
    };
  }

  return {
    start, startFromPath, setScope, confirm, retry: confirm, cancel, view,
    snapshot: (orvikId) => answerOf(keyOf(orvikId)),
  };
}
