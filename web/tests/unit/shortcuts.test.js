import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';

import { usePlatform } from '../../src/platform.js';

import { acceleratorOf, knownComboText, shortcutKeyOf } from '../../src/settings/shortcuts.js';

const press = (code, modifiers = {}) => ({ code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...modifiers });

describe('acceleratorOf', () => {
  const cases = [
    ['Command, Control, Option and P', press('KeyP', { metaKey: true, ctrlKey: true, altKey: true }), false, 'CommandOrControl+Control+Alt+P'],
    ['Command and Shift with A', press('KeyA', { metaKey: true, shiftKey: true }), false, 'CommandOrControl+Shift+A'],
    ['a digit', press('Digit5', { ctrlKey: true }), false, 'Control+5'],
    ['a function key', press('F11', { altKey: true }), false, 'Alt+F11'],
    ['the key by position, whatever the layout', press('KeyZ', { altKey: true }), false, 'Alt+Z'],
    ['a Command key followed by hand', press('KeyK', { ctrlKey: true }), true, 'CommandOrControl+Control+K'],
    ['Shift alone', press('KeyA', { shiftKey: true }), false, null],
    ['no modifier', press('KeyA'), false, null],
    ['a modifier alone', press('MetaLeft', { metaKey: true }), false, null],
    ['a key that cannot end a shortcut', press('Space', { metaKey: true }), false, null],
    ['a numpad digit', press('Numpad5', { metaKey: true }), false, null],
  ];
  for (const [name, event, commandHeld, expected] of cases) {
    it(name, () => assert.equal(acceleratorOf(event, commandHeld), expected));
  }
  it('names only letters, digits and F keys of one or two digits', () => {
    assert.deepEqual(['KeyQ', 'Digit0', 'F1', 'F24', 'F123', 'Keya', 'Enter'].map(shortcutKeyOf), ['Q', '0', 'F1', 'F24', null, null, null]);
  });
});

describe('knownComboText', () => {
  it('matches whatever the order of the parts', () => {
    assert.equal(knownComboText('Shift+CommandOrControl+R'), 'nei browser è «Ricarica senza cache»');
    assert.equal(knownComboText('Alt+CommandOrControl+I'), 'nei browser apre gli strumenti per sviluppatori');
    assert.equal(knownComboText('CommandOrControl+Control+Alt+P'), null);
  });
  it('on Linux warns of the Ctrl forms and the desktops\' own keys, not of macOS\'s', () => {
    usePlatform('linux');
    after(() => usePlatform('macos'));
    assert.equal(knownComboText('Shift+Control+R'), 'nei browser è «Ricarica senza cache»');
    assert.equal(knownComboText('CommandOrControl+L'), 'blocca lo schermo in GNOME e KDE');
    assert.equal(knownComboText('super+l'), 'blocca lo schermo in GNOME e KDE', 'as the native side reads it');
    assert.equal(knownComboText('Alt+F4'), 'chiude la finestra attiva');
    assert.equal(knownComboText('CommandOrControl+Shift+R'), null, 'Super+Shift+R reloads nothing');
    assert.equal(knownComboText('CommandOrControl+Shift+4'), null, 'no screenshot keys of macOS');
  });
});
