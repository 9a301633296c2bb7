import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  errorMessage,
  errorText,
  fillTemplate,
  formatAccelerator,
  formatCounts,
  formatHeldModifiers,
  isAppError,
} from '../../src/format.js';
import { usePlatform } from '../../src/platform.js';
import { FALLBACK_MESSAGE, errorTexts, loginDetailTexts, settingsReasonTexts } from '../../src/texts.js';

describe('errorMessage', () => {
  const cases = [
    [
      'a reason with a shortcut key names the action and ends with a point',
      { code: 'invalid_settings', detail: 'taken:shortcut_restore' },
      'Ripristina: Combinazione già usata da un’altra app.',
    ],
    [
      'no_modifier on the screenshot shortcut',
      { code: 'invalid_settings', detail: 'no_modifier:shortcut_screenshot' },
      'Screenshot protetto: Aggiungi ⌘, ⌃ o ⌥: ⇧ da solo non basta.',
    ],
    ['a reason alone', { code: 'invalid_settings', detail: 'domain' }, 'Tipo di documenti non valido.'],
    [
      'suspend_shortcuts has no final point',
      { code: 'invalid_settings', detail: 'suspend_shortcuts' },
      'Non riesco a sospendere le scorciatoie globali: riprova',
    ],
    [
      'a reason with a key that is no shortcut gives the reason alone',
      { code: 'invalid_settings', detail: 'duplicate:domain' },
      'Combinazione già usata da un’altra azione',
    ],
    [
      'an unknown reason gives the code text',
      { code: 'invalid_settings', detail: 'weird:shortcut_protect' },
      'Impostazioni non valide.',
    ],
    ['invalid_settings without detail', { code: 'invalid_settings', detail: null }, 'Impostazioni non valide.'],
    ['a sign-in detail wins over any code', { code: 'network', detail: 'browser' }, loginDetailTexts.browser],
    [
      'email_unverified under forbidden',
      { code: 'forbidden', detail: 'email_unverified' },
      loginDetailTexts.email_unverified,
    ],
    ['a detail no table names', { code: 'forbidden', detail: 'team_access_denied' }, errorTexts.forbidden],
    ['an unknown code', { code: 'martian', detail: null }, FALLBACK_MESSAGE],
    ['an inherited property name is no code', { code: 'constructor', detail: 'toString' }, FALLBACK_MESSAGE],
  ];
  for (const [name, error, expected] of cases) {
    it(name, () => assert.equal(errorMessage(error), expected));
  }

  it('has a text for every error code and reason', () => {
    assert.equal(Object.keys(errorTexts).length, 30);
    assert.equal(Object.keys(settingsReasonTexts).length, 6);
    for (const text of Object.values(errorTexts)) assert.match(text, /\S/);
  });
});

describe('errorText', () => {
  it('shows the fallback for anything that is not an error value', () => {
    for (const value of ['argument settings of save_settings is required', null, undefined, 42, {}, { code: 7 }]) {
      assert.equal(errorText(value), FALLBACK_MESSAGE);
    }
  });
  it('looks error values up', () => {
    assert.equal(errorText({ code: 'busy', detail: null }), 'Un’altra operazione è in corso: attendi.');
    assert.equal(isAppError({ code: 'busy' }), true);
    assert.equal(isAppError(null), false);
  });
});

describe('formatCounts', () => {
  it('orders by count, then by name, with singular and plural labels', () => {
    assert.equal(formatCounts({ PERSON: 2, EMAIL: 1, IBAN: 2, ZIP_CODE: 1 }), '2 IBAN, 2 nomi, 1 email, 1 zip code');
  });
  it('labels unknown names in lower case whatever the count', () => {
    assert.equal(formatCounts({ MEDICAL_RECORD: 3, PERSON: 1 }), '3 medical record, 1 nome');
  });
  it('gives an empty text without positive counts', () => {
    assert.equal(formatCounts({}), '');
    assert.equal(formatCounts({ PERSON: 0, IBAN: 0 }), '');
  });
});

describe('formatAccelerator', () => {
  const cases = [
    ['CommandOrControl+Control+Alt+P', '⌃⌥⌘P'],
    ['CommandOrControl+Shift+P', '⇧⌘P'],
    ['Shift+Cmd+Option+Ctrl+F12', '⌃⌥⇧⌘F12'],
    ['Super+Alt+3', '⌥⌘3'],
    ['P', 'P'],
  ];
  for (const [accelerator, shown] of cases) {
    it(`${accelerator} shows as ${shown}`, () => assert.equal(formatAccelerator(accelerator), shown));
  }
});

// As GTK labels an accelerator beside a tray menu item (its Italian translation).
describe('formatAccelerator on Linux', () => {
  before(() => usePlatform('linux'));
  after(() => usePlatform('macos'));
  const cases = [
    ['CommandOrControl+Control+Alt+P', 'Ctrl+Alt+Super+P'],
    ['CommandOrControl+Shift+P', 'Maiusc+Super+P'],
    ['Shift+Cmd+Option+Ctrl+F12', 'Maiusc+Ctrl+Alt+Super+F12'],
    ['cmdorctrl+shift+p', 'Maiusc+Super+P'],
    ['Meta+Super+f5', 'Super+F5'],
    ['Control+Alt+7', 'Ctrl+Alt+7'],
    ['Alt+Space', 'Alt+Spazio'],
    ['Control+PageDown', 'Ctrl+Pag Giù'],
    ['Control+Esc', 'Ctrl+Esc'],
    ['Super+\\', 'Super+Backslash'],
    ['Control+,', 'Ctrl+,'],
  ];
  for (const [accelerator, shown] of cases) {
    it(`${accelerator} shows as ${shown}`, () => assert.equal(formatAccelerator(accelerator), shown));
  }
  it('shows held modifiers with the sign that more is to come', () => {
    assert.equal(formatHeldModifiers(['Control', 'Alt']), 'Ctrl+Alt+…');
    assert.equal(formatHeldModifiers([]), '');
    usePlatform('macos');
    assert.equal(formatHeldModifiers(['CommandOrControl', 'Control']), '⌃⌘…');
    usePlatform('linux');
  });
  it('names Ctrl, Alt and Super when a modifier is missing', () => {
    assert.equal(
      errorMessage({ code: 'invalid_settings', detail: 'no_modifier:shortcut_protect' }),
      'Copia protetto: Aggiungi Ctrl, Alt o Super: Maiusc da solo non basta.',
    );
  });
});

describe('fillTemplate', () => {
  it('fills the known words and keeps the rest', () => {
    assert.equal(fillTemplate('Passo {n} di {total}', { n: 2, total: 4 }), 'Passo 2 di 4');
    assert.equal(fillTemplate('{reason}: resta {combo}.', { combo: '⌃⌥⌘P' }), '{reason}: resta ⌃⌥⌘P.');
    assert.equal(fillTemplate('{a}{a} {b-c}', { a: '<b>' }), '<b><b> {b-c}');
  });
  it('does not treat inherited names as values', () => {
    assert.equal(fillTemplate('{toString}', {}), '{toString}');
  });
});
