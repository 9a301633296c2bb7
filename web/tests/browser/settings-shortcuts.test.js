import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  callsOf,
  openView,
  release,
  saveScreenshot,
  setReply,
  stateView,
  textOf,
  useBrowser,
} from '../support/harness.js';

const P = 'CommandOrControl+Control+Alt+P';
const R = 'CommandOrControl+Control+Alt+R';
const S = 'CommandOrControl+Control+Alt+S';
const shortcutsOf = (settings) => [settings.shortcut_protect, settings.shortcut_restore, settings.shortcut_screenshot];

describe('settings shortcuts pane', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });
  const open = (state, extra = {}) =>
    openView(env.browser, env.server, { view: 'settings', hash: '#shortcuts', state, ...extra });

  it('records by physical keys: Shift alone is refused, Command+Shift+A is saved', async () => {
    const page = await open(stateView());
    await page.click('#kbd-shortcut_protect');
    await page.waitForSelector('#kbd-shortcut_protect.recording');
    assert.equal((await callsOf(page, 'suspendShortcuts')).length, 1);
    assert.equal(await textOf(page, '#kbd-shortcut_protect'), 'Premi i tasti…');
    assert.equal(await page.getAttribute('#kbd-shortcut_protect', 'aria-pressed'), 'true');
    assert.equal(
      await page.getAttribute('#kbd-shortcut_protect', 'aria-label'),
      'Copia protetto: Registrazione in corso: premi la combinazione o Esc per annullare',
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), 'kbd-shortcut_protect');

    await page.keyboard.press('Shift+KeyA');
    await page.waitForSelector('#fb-shortcut_protect.error');
    assert.equal(await textOf(page, '#fb-shortcut_protect'), 'Aggiungi ⌘, ⌃ o ⌥: ⇧ da solo non basta');
    assert.equal(await page.$('#kbd-shortcut_protect.recording') !== null, true, 'still recording');

    await page.keyboard.down('Meta');
    await page.waitForSelector('#kbd-shortcut_protect >> text=⌘…');
    await saveScreenshot(page, 'settings-shortcuts-recording');
    assert.deepEqual(await callsOf(page, 'saveSettings'), [], 'a modifier alone saves nothing');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Meta');
    await page.waitForSelector('#fb-shortcut_protect.ok');
    const saves = await callsOf(page, 'saveSettings');
    assert.equal(saves.length, 1);
    assert.deepEqual(shortcutsOf(saves[0][0]), ['CommandOrControl+Shift+A', R, S]);
    assert.equal(await textOf(page, '#fb-shortcut_protect'), 'Salvato: ⇧⌘A');
    assert.equal(await textOf(page, '#kbd-shortcut_protect'), '⇧⌘A');
    assert.equal(await page.$('.kbd.recording'), null);
    assert.deepEqual(await callsOf(page, 'resumeShortcuts'), [], 'saving registers the shortcuts itself');
    await saveScreenshot(page, 'settings-shortcuts-saved');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('takes the Super key for Command although the web view leaves metaKey unset', async () => {
    const page = await open(stateView());
    await page.click('#kbd-shortcut_restore');
    await page.waitForSelector('.kbd.recording');
    // The events WebKitGTK delivers for Super+Control+Alt+K under X11.
    const send = (type, code, key, modifiers = {}) =>
      page.$eval(
        '#kbd-shortcut_restore',
        (cap, init) => cap.dispatchEvent(new KeyboardEvent(init.type, { bubbles: true, cancelable: true, ...init })),
        { type, code, key, metaKey: false, ...modifiers },
      );
    await send('keydown', 'OSLeft', 'Super');
    await page.waitForSelector('#kbd-shortcut_restore >> text=⌘…');
    await send('keydown', 'ControlLeft', 'Control', { ctrlKey: true });
    await send('keydown', 'AltLeft', 'Alt', { ctrlKey: true, altKey: true });
    await send('keydown', 'KeyK', 'k', { ctrlKey: true, altKey: true });
    await page.waitForSelector('#fb-shortcut_restore.ok');
    assert.deepEqual(shortcutsOf((await callsOf(page, 'saveSettings'))[0][0]), [P, 'CommandOrControl+Control+Alt+K', S]);
    await page.context().close();
  });

  it('swaps with the action that holds the pressed combination, in one save', async () => {
    const page = await open(stateView());
    await page.click('#kbd-shortcut_protect');
    await page.waitForSelector('.kbd.recording');
    await page.keyboard.press('Meta+Control+Alt+KeyR');
    await page.waitForSelector('#fb-shortcut_protect.ok');
    const saves = await callsOf(page, 'saveSettings');
    assert.equal(saves.length, 1);
    assert.deepEqual(shortcutsOf(saves[0][0]), [R, P, S]);
    // Back to the default: the restore shortcut holds it now, so the two swap again.
    await page.click('#reset-shortcut_protect');
    await page.waitForSelector('#fb-shortcut_protect >> text=Salvato: ⌃⌥⌘P');
    assert.deepEqual(shortcutsOf((await callsOf(page, 'saveSettings'))[1][0]), [P, R, S]);
    assert.equal(await page.isDisabled('#reset-shortcut_protect'), true);
    assert.equal(await page.isDisabled('#shortcuts-defaults'), true, 'all three equal their defaults');
    await page.context().close();
  });

  it('ends a recording with Escape, a second click or a pane switch, resuming the shortcuts', async () => {
    const page = await open(stateView());
    const endings = [
      () => page.keyboard.press('Escape'),
      () => page.click('#kbd-shortcut_restore'),
      () => page.click('#tab-general'),
    ];
    for (const [index, end] of endings.entries()) {
      await page.click('#kbd-shortcut_restore');
      await page.waitForSelector('.kbd.recording');
      await end();
      await page.waitForFunction((count) => window.__bridgeControl.calls.filter((c) => c.op === 'resumeShortcuts').length === count, index + 1);
      assert.equal(await page.$('.kbd.recording'), null);
    }
    assert.deepEqual(await callsOf(page, 'saveSettings'), []);
    await page.context().close();
  });

  it('says which combination stays when the native side refuses one', async () => {
    const page = await open(stateView(), {
      replies: { saveSettings: { error: { code: 'invalid_settings', detail: 'taken:shortcut_restore' } } },
    });
    await page.click('#kbd-shortcut_restore');
    await page.waitForSelector('.kbd.recording');
    await page.keyboard.press('Meta+Alt+KeyK');
    await page.waitForSelector('#fb-shortcut_restore.error');
    assert.equal(await textOf(page, '#fb-shortcut_restore'), 'Combinazione già usata da un’altra app: resta ⌃⌥⌘R.');
    assert.equal(await textOf(page, '#kbd-shortcut_restore'), '⌃⌥⌘R');

    await setReply(page, 'saveSettings', { error: { code: 'invalid_settings', detail: 'invalid' } });
    await page.click('#kbd-shortcut_screenshot');
    await page.waitForSelector('.kbd.recording');
    await page.keyboard.press('Meta+F12');
    await page.waitForSelector('#fb-shortcut_screenshot.error');
    assert.equal(await textOf(page, '#fb-shortcut_screenshot'), 'Combinazione non riconosciuta: resta ⌃⌥⌘S.');

    await setReply(page, 'saveSettings', { error: 'argument settings of command save_settings is invalid' });
    await page.click('#kbd-shortcut_screenshot');
    await page.waitForSelector('.kbd.recording');
    await page.keyboard.press('Meta+KeyJ');
    await page.waitForSelector('#fb-shortcut_screenshot >> text=Operazione non riuscita: gli appunti non sono stati modificati.');
    await page.context().close();
  });

  it('stays idle when the shortcuts cannot be suspended', async () => {
    const page = await open(stateView(), {
      replies: { suspendShortcuts: { error: { code: 'invalid_settings', detail: 'suspend_shortcuts' } } },
    });
    await page.click('#kbd-shortcut_protect');
    await page.waitForSelector('#fb-shortcut_protect.error');
    assert.equal(await textOf(page, '#fb-shortcut_protect'), 'Non riesco a sospendere le scorciatoie globali: riprova');
    assert.equal(await page.$('.kbd.recording'), null);
    await page.context().close();
  });

  it('gives the shortcuts back when the suspension is answered after the user left the pane', async () => {
    const page = await open(stateView(), { hold: ['suspendShortcuts'] });
    await page.click('#kbd-shortcut_protect');
    await page.waitForFunction(() => window.__bridgeControl.held.suspendShortcuts?.length === 1);
    await page.click('#tab-general');
    await page.waitForSelector('#domain');
    await release(page, 'suspendShortcuts');
    await page.waitForFunction(() => window.__bridgeControl.calls.some((call) => call.op === 'resumeShortcuts'));
    await page.click('#tab-shortcuts');
    await page.waitForSelector('#kbd-shortcut_protect');
    assert.equal(await page.$('.kbd.recording'), null, 'nothing records');
    assert.equal((await callsOf(page, 'resumeShortcuts')).length, 1);
    await page.context().close();
  });

  it('ends a running recording when another key cannot suspend the shortcuts', async () => {
    const page = await open(stateView());
    await page.click('#kbd-shortcut_protect');
    await page.waitForSelector('#kbd-shortcut_protect.recording');
    await setReply(page, 'suspendShortcuts', { error: { code: 'invalid_settings', detail: 'suspend_shortcuts' } });
    await page.click('#kbd-shortcut_restore');
    await page.waitForSelector('#fb-shortcut_restore.error');
    await page.waitForFunction(() => window.__bridgeControl.calls.some((call) => call.op === 'resumeShortcuts'));
    assert.equal(await page.$('.kbd.recording'), null);
    assert.equal(await textOf(page, '#kbd-shortcut_protect'), '⌃⌥⌘P');
    assert.equal(await textOf(page, '#fb-shortcut_restore'), 'Non riesco a sospendere le scorciatoie globali: riprova');
    await page.context().close();
  });

  it('warns about well-known combinations and restores all defaults at once', async () => {
    const page = await open(
      stateView({
        migrated: true,
        settings: { shortcut_restore: 'Shift+CommandOrControl+R', shortcut_screenshot: 'CommandOrControl+Shift+4' },
      }),
    );
    assert.equal(await textOf(page, '#fb-shortcut_restore'), 'Attenzione: ⇧⌘R nei browser è «Ricarica senza cache».');
    assert.equal(await page.getAttribute('#fb-shortcut_restore', 'class'), 'feedback warn');
    assert.equal(await textOf(page, '#fb-shortcut_screenshot'), 'Attenzione: ⇧⌘4 è lo screenshot di sistema di macOS.');
    assert.equal(await page.$('#fb-shortcut_protect'), null);
    assert.equal(
      await textOf(page, '.callout[role=status]'),
      'Nuove scorciatoie predefinite: ⌃⌥⌘P, ⌃⌥⌘R, ⌃⌥⌘S. Le precedenti (⇧⌘P/R/S) coprivano “Salva con nome” di Word e la ricarica dei browser.',
    );
    await saveScreenshot(page, 'settings-shortcuts-warnings');
    await page.click('#shortcuts-defaults');
    await page.waitForSelector('#fb-shortcuts.ok');
    assert.equal(await textOf(page, '#fb-shortcuts'), 'Scorciatoie predefinite ripristinate');
    assert.deepEqual(shortcutsOf((await callsOf(page, 'saveSettings'))[0][0]), [P, R, S]);
    assert.equal(await page.$('#fb-shortcut_restore'), null);
    await page.context().close();
  });
});
