// The identity mark of an orvik, its public id, its hue and the legacy
// boundaries, as pure functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  orvikIconLetterFit, orvikIconLookAlikeSentence, orvikIconLookAlikes, orvikIdentityIconModel, renderOrvikIdentityIcon,
  rosterIdentityMark, setOrvikIconLettersSource, firstThreeNameGraphemes, conversationIdentityHeadModel,
  ORVIK_ICON_COMPOSITE_ORDER, ORVIK_ICON_LINE_COLOR,
} from '../src/frame/orvik-identity-icon.js';
import { identityCopyValue, identityView, IDENTITY_PENDING_LABEL } from '../src/roster/identity-display-model.js';
import { identityHue, IDENTITY_HUES } from '../src/core/identity-hue.js';
import { normalizeCardBoundaryState } from '../src/roster/card-boundaries-model.js';

test('the mark of a small orvik prints its name and keeps its exact geometry', () => {
  const model = orvikIdentityIconModel({ kind: 'orvik', id: 'nova-2', name: 'Nova', size: 34 });
  assert.equal(model.letters, 'NOV');
  assert.equal(model.hue, 'teal');
  assert.equal(model.hueVar, '--id-teal');
  assert.equal(model.sizeBand, 'below-reliable');
  assert.equal(model.rendersOwnName, true);
  assert.equal(model.capHeightPx, 7.1);
  assert.deepEqual(model.letterGeometry, { viewBox: '0 0 1420 1490', centerX: 691.4, baselineY: 991, fontSize: 434.3 });
  assert.deepEqual(model.violations, []);
  const bands = [[34, 'below-reliable', true], [35, 'legible', false], [41, 'legible', false], [42, 'clear', false]];
  for (const [size, band, ownName] of bands) {
    const sized = orvikIdentityIconModel({ kind: 'orvik', id: 'nova-2', name: 'Nova', size });
    assert.equal(sized.sizeBand, band, String(size));
    assert.equal(sized.rendersOwnName, ownName, String(size));
  }
  assert.equal(orvikIdentityIconModel({ kind: 'orvik', id: 'a', name: 'Nova', size: 34, nameAlreadyVisible: true })
    .rendersOwnName, false);
});

test('letter fit scales only long runs down', () => {
  assert.equal(orvikIconLetterFit('MMM'), 0.8762);
  assert.equal(orvikIconLetterFit('\u4e00\u4e00\u4e00'), 0.7299);
  assert.equal(orvikIconLetterFit('ABC'), 1);
  assert.equal(orvikIconLetterFit('ABD'), 1);
  const fitted = orvikIdentityIconModel({ kind: 'orvik', id: 'm', name: 'Mmm', letters: 'mmm', size: 40 });
  assert.equal(fitted.letterFit, 0.8762);
  assert.equal(fitted.letterGeometry.fontSize, 380.5);
});

test('letters come from a preview, then the saved choice, then the name', () => {
  setOrvikIconLettersSource(() => ({ nova: 'AB1' }));
  const cases = [
    [{ id: 'nova', name: 'Nova', letters: ' é1 ' }, 'É1', true],
    [{ id: ' nova ', name: 'Nova' }, 'AB1', true],
    [{ id: 'vega', name: '  élan vital ' }, 'éLA', false],
    [{ id: 'kim', name: '한국어 이름' }, '한국어', false],
    [{ id: 'smile', name: '😀🎉ab' }, '😀🎉A', false],
  ];
  for (const [input, letters, chosen] of cases) {
    const model = orvikIdentityIconModel({ kind: 'orvik', size: 48, ...input });
    assert.equal(model.letters, letters, input.name);
    assert.equal(model.lettersChosen, chosen, input.name);
  }
  setOrvikIconLettersSource(() => { throw new Error('broken'); });
  assert.equal(orvikIdentityIconModel({ kind: 'orvik', id: 'nova', name: 'Nova', size: 48 }).letters, 'NOV');
  setOrvikIconLettersSource(() => ['not', 'a', 'record']);
  assert.equal(orvikIdentityIconModel({ kind: 'orvik', id: 'nova', name: 'Nova', size: 48 }).letters, 'NOV');
  assert.throws(() => setOrvikIconLettersSource({}), /expects a function that returns/);
  setOrvikIconLettersSource(() => ({}));
  assert.equal(firstThreeNameGraphemes('ab'), 'AB');
});

test('faults of the caller throw; faults of the data give the neutral mark', () => {
  const bad = [
    { kind: 'orvik', size: 40, hue: 'teal' },
    { kind: 'orvik', size: 40, presence: 'on' },
    { kind: 'orvik', size: 40, nameAlreadyVisible: 'true' },
    { kind: 'robot', size: 40 },
    { kind: 'orvik', size: 0 },
    { kind: 'orvik', size: Number.NaN },
    { kind: 'orvik', size: 40, letters: 7 },
    ['orvik', 40],
  ];
  for (const input of bad) assert.throws(() => orvikIdentityIconModel(input), TypeError, JSON.stringify(input));

  const nameless = orvikIdentityIconModel({ kind: 'orvik', id: 'nova', size: 48 });
  assert.equal(nameless.hue, null);
  assert.equal(nameless.letters, '');
  assert.equal(nameless.accessibleName, 'ORvik (name unavailable)');
  assert.equal(nameless.rendersOwnName, false);
  assert.deepEqual(nameless.violations, ['no trusted name: showing no letters rather than inventing them from an id']);
  const anonymous = orvikIdentityIconModel({ kind: 'orvik', name: 'Nova', size: 48 });
  assert.equal(anonymous.letters, '', 'letters are never taken from an id, nor given without one');
  assert.equal(orvikIdentityIconModel({ kind: 'unknown', size: 20 }).accessibleName, 'Not identified');
  assert.equal(orvikIdentityIconModel({ kind: 'group', name: 'design crew', size: 20 }).neutralInitial, 'D');
  assert.equal(orvikIdentityIconModel({ kind: 'group', name: 'design crew', size: 20 }).accessibleName, 'Group design crew');
});

test('the markup escapes the name and never carries the id', () => {
  const html = renderOrvikIdentityIcon({ kind: 'orvik', id: 'secret-id', name: '<b>Nova</b>', size: 30 });
  assert.ok(html.includes('&lt;b&gt;Nova&lt;/b&gt;'));
  assert.ok(!html.includes('secret-id'));
  assert.ok(html.includes('class="orvik-identity-layer is-glow"'));
  assert.ok(html.includes('role="img"'));
  assert.ok(renderOrvikIdentityIcon({ kind: 'orvik', id: 'a', name: 'Ada', size: 30 }, { decorative: true })
    .includes('aria-hidden="true"'));
  assert.equal(rosterIdentityMark({ display_name: 'Ada' }), '');
  assert.ok(rosterIdentityMark({ orvik_id: 'a' }).includes('orvik-identity--unknown'));
  assert.throws(() => conversationIdentityHeadModel({ owner: { orvikId: 'a', name: 'Ada' } }), TypeError);
});

test('the mark stacks its layers in the composite order and carries the one line colour', () => {
  assert.deepEqual(ORVIK_ICON_COMPOSITE_ORDER, ['glow', 'fill', 'structure', 'letters']);
  assert.equal(ORVIK_ICON_LINE_COLOR, '#fff9ef');
  const html = renderOrvikIdentityIcon({ kind: 'orvik', id: 'nova-2', name: 'Nova', size: 64 });
  const stack = [...html.matchAll(/is-(glow|fill|structure)"|class="orvik-identity-(letters)"/g)].map((m) => m[1] ?? m[2]);
  assert.deepEqual(stack, ORVIK_ICON_COMPOSITE_ORDER);
  assert.match(html, /orvik-identity-mark--orvik" style="--orvik-icon-hue: var\(--id-teal\); --orvik-icon-line: #fff9ef"/);
  const group = renderOrvikIdentityIcon({ kind: 'group', name: 'Ops', size: 40 });
  assert.ok(!group.includes('--orvik-icon-line') && !group.includes('orvik-identity-layer'), group);
});

test('look-alikes share both hue and letters and are never archived', () => {
  const sameHue = ['a', 'f', 'k', 'p', 'u', 'z', 'b1', 'c1'].filter((id) => identityHue(id) === identityHue('a'));
  const [other] = sameHue.filter((id) => id !== 'a');
  assert.ok(other, 'some other id shares the hue of "a"');
  const roster = [
    { orvik_id: other, codename: 'Nova' },
    { orvik_id: `${other}`, codename: 'Nova', archived: true },
    { orvik_id: 'different-letters', codename: 'Vega' },
  ];
  assert.deepEqual(orvikIconLookAlikes({ id: 'a', name: 'Nova' }, roster), ['Nova']);
  assert.equal(orvikIconLookAlikeSentence([' Ada ', '', 'Bo', 'Cy']),
    'Same letters and color as Ada, Bo and Cy. Different letters make them easier to tell apart.');
  assert.equal(orvikIconLookAlikeSentence([]), '');
});

test('public ids read short, full and pending', () => {
  assert.deepEqual(identityView({ quillmere_id: 'abcdefghjkmnpqrs' }),
    { available: true, short: 'QM-ABCD-EFGH', full: 'QM-ABCD-EFGH-JKMN-PQRS', copyValue: 'QM-ABCD-EFGH-JKMN-PQRS' });
  for (const id of ['ABCDEFGHJKMNPQR', 'ABCDEFGHJKMNPQRU', null, 7]) {
    assert.deepEqual(identityView({ quillmere_id: id }), { available: false, short: IDENTITY_PENDING_LABEL, full: '',
      copyValue: '' }, String(id));
  }
  // Copy takes the full form whatever is shown, and nothing without a valid id.
  for (const [id, copied] of [['abcdefghjkmnpqrs', 'QM-ABCD-EFGH-JKMN-PQRS'], [' ABCDEFGHJKMNPQRS ', 'QM-ABCD-EFGH-JKMN-PQRS'],
    ['ABCDEFGHJKMNPQRU', ''], [undefined, '']]) {
    assert.equal(identityCopyValue({ quillmere_id: id }), copied, String(id));
    assert.equal(identityView({ quillmere_id: id }).copyValue, copied, String(id));
  }
});

test('the identity hue is FNV-1a of the exact id', () => {
  assert.equal(identityHue(''), 'blue');
  assert.equal(identityHue('nova-2'), 'teal');
  // FNV-1a of "a" is 0xe40c292c; modulo five that is 2.
  assert.equal(identityHue('a'), IDENTITY_HUES[0xe40c292c % 5]);
  assert.notEqual(identityHue('Nova'), undefined);
});

test('a row without boundaries reads as the legacy state', () => {
  assert.deepEqual(normalizeCardBoundaryState(), {
    contract_version: '', status: 'legacy', enforced: false, boundary_source: 'unknown', boundary_source_label: 'Unknown',
    scope: 'Working boundaries', quiet_hours: '', effective_until: '', reason: 'missing_contract',
  });
  const kept = normalizeCardBoundaryState({ contract_version: '1.1', status: 'enforced', boundary_source: 'owner',
    scope: 'Work hours', quiet_hours: '', effective_until: '', reason: 'explicit' });
  assert.equal(kept.enforced, true);
  assert.equal(kept.boundary_source_label, 'Handler');
  assert.equal(kept.scope, 'Work hours');
});
