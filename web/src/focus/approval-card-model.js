// A confirmation card of an orvik's work: the buttons it offers while open
// and the receipt it leaves once closed. A card is
//   { open, expiresAt (Unix seconds, 0 = no deadline), canAlways,
//     outcome ('approved' | 'cancelled' | ''), effectState ('applied' |
//     'no_effect' | ''), effectSentence, nextStep }.

const str = (value) => (typeof value === 'string' ? value : '');
const seconds = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

const expiredAt = (card, nowMs) => seconds(card?.expiresAt) > 0 && Number(nowMs) >= seconds(card.expiresAt) * 1000;

/** The buttons of an open card before its deadline; while busy the first reads "Working…" and all are disabled. */
export function cardButtons(card, { busy = false, nowMs = Date.now() } = {}) {
  if (card?.open !== true || expiredAt(card, nowMs)) return [];
  const buttons = [{ id: 'once', label: 'Just this time' }];
  if (card.canAlways === true) buttons.push({ id: 'always', label: 'Always' });
  buttons.push({ id: 'cancel', label: 'Cancel' });
  return buttons.map((button, index) => ({
    ...button, label: busy && index === 0 ? 'Working…' : button.label, disabled: busy === true, primary: index === 0,
  }));
}

/** Null while the card is open; else { tone, label, message, nextStep }. */
export function cardReceipt(card, nowMs = Date.now()) {
  if (!card) return null;
  const nextStep = str(card.nextStep);
  const effect = str(card.effectSentence).trim();
  if (card.open === true) {
    if (!expiredAt(card, nowMs)) return null;
    return { tone: 'unsure', label: 'This expired before anyone answered.', message: '', nextStep };
  }
  if (card.effectState === 'no_effect' && effect) return { tone: 'no', label: effect, message: '', nextStep };
  if (card.outcome === 'approved') {
    const label = 'You approved this.';
    const message = card.effectState === 'applied' && effect !== label ? effect : '';
    return { tone: 'ok', label, message, nextStep };
  }
  if (card.outcome === 'cancelled') return { tone: 'no', label: 'You cancelled this.', message: '', nextStep };
  if (card.outcome === 'expired') return { tone: 'unsure', label: 'This expired before anyone answered.', message: '', nextStep };
  return { tone: 'unsure', label: '', message: '', nextStep };
}
