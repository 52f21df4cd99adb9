// The one contract every confirmation dialog is drawn from. A dialog that
// asks for a destructive choice (an alert dialog) must carry the sentence
// that says what happens, so a contract without one is refused.

const ID_SHAPE = /^[A-Za-z][A-Za-z0-9_:.-]*$/;
const ROLES = new Set(['dialog', 'alertdialog']);

const cleanId = (value) => {
  const text = String(value ?? '').trim();
  return ID_SHAPE.test(text) ? text : '';
};

export function standardModalContract({ role = 'dialog', titleId, descriptionId = '', widthPx = 480,
  initialFocus = 'confirm' } = {}) {
  const title = cleanId(titleId);
  const description = cleanId(descriptionId);
  if (!ROLES.has(role) || !title) return null;
  if (role === 'alertdialog' && !description) return null;
  const width = typeof widthPx === 'number' && Number.isFinite(widthPx)
    ? Math.min(720, Math.max(320, Math.round(widthPx))) : 480;
  return Object.freeze({
    shellClass: 'modal',
    headClass: 'modal-head',
    bodyClass: 'modal-body',
    width: `min(${width}px,94%)`,
    role,
    ariaModal: 'true',
    titleId: title,
    ariaLabelledby: title,
    descriptionId: description,
    ariaDescribedby: description,
    headingTag: 'h2',
    initialFocus: String(initialFocus || 'confirm'),
    cancelOnEscape: true,
    restoreFocus: true,
  });
}

export function makeDefaultModalContract() {
  return standardModalContract({ role: 'alertdialog', titleId: 'orvik-default-title',
    descriptionId: 'orvik-default-impact', widthPx: 480, initialFocus: 'confirm' });
}
