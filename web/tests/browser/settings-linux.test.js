import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { callsOf, openView, saveScreenshot, stateView, textOf, useBrowser } from '../support/harness.js';

// A state as the native side answers it on Linux.
const linuxState = (overrides = {}) => stateView({ platform: 'linux', ...overrides });
const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));

describe('settings page on Linux', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });
  const open = (state, extra = {}) => openView(env.browser, env.server, { view: 'settings', state, ...extra });

  it('general pane: the keyring and the computer in the hints, no Dock switch', async () => {
    const page = await open(linuxState({ settings: { show_in_dock: true } }));
    await page.waitForSelector('#launch-at-login');
    assert.equal(await page.$('#show-in-dock'), null);
    assert.deepEqual(await texts(page, '#group-avvio ~ .group-body .row-title'), ['Apri Velamark all’accesso']);
    assert.equal(
      await textOf(page, '#group-avvio ~ .group-body .row-detail'),
      'Così le scorciatoie funzionano subito dopo ogni riavvio del computer.',
    );
    assert.equal(
      await textOf(page, '#group-account ~ .group-body .row-detail'),
      'Si apre il browser: accedi e torna qui. Nessuna password passa da questa app. ' +
        'L’account resta nel portachiavi del desktop (Secret Service, per esempio GNOME Keyring o KWallet) ' +
        'sotto “it.velamark.desktopapp”: se è bloccato, il desktop ti chiede di sbloccarlo.',
    );
    await page.click('#api-key-toggle');
    assert.equal(
      await textOf(page, '#api-key-hint'),
      'La trovi in Velamark → Chiavi API. Viene salvata nel portachiavi del desktop.',
    );
    await saveScreenshot(page, 'linux-settings-general');

    // The hidden setting is kept: a save from the pane carries it unchanged.
    await page.selectOption('#domain', 'condominio');
    await page.waitForSelector('#fb-domain.ok');
    assert.equal((await callsOf(page, 'saveSettings'))[0][0].show_in_dock, true);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('shortcuts pane: accelerators as the tray menu shows them, and the desktop’s own keys', async () => {
    const page = await open(
      linuxState({
        migrated: true,
        settings: { shortcut_restore: 'CommandOrControl+L', shortcut_screenshot: 'CommandOrControl+Shift+4' },
      }),
      { hash: '#shortcuts' },
    );
    await page.waitForSelector('#kbd-shortcut_protect');
    assert.deepEqual(await texts(page, '.kbd'), ['Ctrl+Alt+Super+P', 'Super+L', 'Maiusc+Super+4']);
    assert.equal(
      await page.getAttribute('#kbd-shortcut_protect', 'aria-label'),
      'Copia protetto: Ctrl+Alt+Super+P',
    );
    assert.equal(await textOf(page, '#fb-shortcut_restore'), 'Attenzione: Super+L blocca lo schermo in GNOME e KDE.');
    assert.equal(await page.$('#fb-shortcut_screenshot'), null, 'macOS’s screenshot keys mean nothing here');
    assert.equal(
      await textOf(page, '.callout[role=status]'),
      'Nuove scorciatoie predefinite: Ctrl+Alt+Super+P, Ctrl+Alt+Super+R, Ctrl+Alt+Super+S. ' +
        'Le precedenti (Maiusc+Super+P/R/S) potevano coincidere con le combinazioni del desktop o di altri programmi.',
    );
    await saveScreenshot(page, 'linux-settings-shortcuts');

    await page.click('#kbd-shortcut_protect');
    await page.waitForSelector('.kbd.recording');
    await page.keyboard.press('Shift+KeyA');
    await page.waitForSelector('#fb-shortcut_protect.error');
    assert.equal(await textOf(page, '#fb-shortcut_protect'), 'Aggiungi Ctrl, Alt o Super: Maiusc da solo non basta');
    await page.keyboard.down('Control');
    await page.waitForSelector('#kbd-shortcut_protect >> text=Ctrl+…');
    await page.keyboard.down('Alt');
    await page.waitForSelector('#kbd-shortcut_protect >> text=Ctrl+Alt+…');
    await saveScreenshot(page, 'linux-settings-shortcuts-recording');
    await page.keyboard.press('KeyT');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await page.waitForSelector('#fb-shortcut_protect.ok');
    assert.equal(await textOf(page, '#fb-shortcut_protect'), 'Salvato: Ctrl+Alt+T');
    assert.equal((await callsOf(page, 'saveSettings'))[0][0].shortcut_protect, 'Control+Alt+T');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('permissions pane: granted, with the line that X11 needs none and no System Settings', async () => {
    const page = await open(linuxState(), { hash: '#permissions' });
    await page.waitForSelector('#permissions');
    assert.equal(await textOf(page, '.status'), 'Attivo');
    assert.equal(await textOf(page, '#permissions .row-detail'), 'Serve per lo Screenshot protetto (Ctrl+Alt+Super+S).');
    assert.equal(await page.$('#open-screen_recording'), null);
    assert.equal(
      await textOf(page, '.footnote'),
      'Con X11 non serve alcun permesso per catturare lo schermo: Velamark cattura solo l’area che selezioni, mai l’audio.',
    );
    await saveScreenshot(page, 'linux-settings-permissions');
    await page.context().close();

    // Not even a state that says otherwise leads to macOS's steps.
    const missing = await open(linuxState({ permissions: [{ id: 'screen_recording', granted: false, stale: true }] }), {
      hash: '#permissions',
    });
    await missing.waitForSelector('.status.warn');
    assert.equal(await missing.$('.steps'), null);
    assert.equal(await missing.$('.disclosure'), null);
    await missing.context().close();
  });

  it('onboarding: three steps with the Linux texts', async () => {
    const page = await open(linuxState({ settings: { onboarded: false }, auth: { kind: 'api_key', masked: 'velamark_••••abcd' } }));
    await page.waitForSelector('.onboarding');
    assert.equal(await textOf(page, '#step-line'), 'Passo 1 di 3');
    await saveScreenshot(page, 'linux-onboarding-login');
    await page.click('#step-next');
    assert.equal(await textOf(page, '#step-title'), 'Le tue scorciatoie');
    assert.match(await textOf(page, '.step-body .lead'), /premi Ctrl\+Alt\+Super\+P: negli appunti/);
    assert.deepEqual(await texts(page, 'kbd.kbd'), ['Ctrl+Alt+Super+P', 'Ctrl+Alt+Super+R', 'Ctrl+Alt+Super+S']);
    await saveScreenshot(page, 'linux-onboarding-shortcuts');
    await page.click('#step-next');
    assert.equal(
      await textOf(page, '.step-body .lead'),
      'Velamark lavora in background nell’area di notifica del pannello: se si apre all’accesso, le scorciatoie sono sempre pronte.',
    );
    await saveScreenshot(page, 'linux-onboarding-launch');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('a save the keyring or the autostart entry refuses names them, not macOS’s', async () => {
    const page = await open(linuxState(), { replies: { setLaunchAtLogin: { error: { code: 'storage', detail: 'autostart' } } } });
    await page.click('#launch-at-login');
    await page.waitForSelector('#fb-launch.error');
    assert.equal(
      await textOf(page, '#fb-launch'),
      'Impossibile salvare sul computer (portachiavi del desktop, disco o avvio automatico).',
    );
    await page.context().close();
  });

  it('a key of the wrong form is reported beside the field until the user types again', async () => {
    const malformed = { error: { code: 'unauthorized', detail: 'malformed_api_key' } };
    const page = await open(linuxState({ settings: { onboarded: false } }), { replies: { saveApiKey: malformed } });
    await page.click('#api-key-toggle');
    await page.fill('#api-key', 'velamark_123');
    await page.click('#api-key-save');
    await page.waitForSelector('#api-key-error');
    const message = 'Chiave API non valida: copiala di nuovo per intero da Velamark → Chiavi API.';
    assert.equal(await textOf(page, '#api-key-error'), message);
    assert.equal(await page.getAttribute('#api-key-error', 'role'), 'alert');
    assert.equal(await page.getAttribute('#api-key', 'aria-invalid'), 'true');
    assert.match(await page.getAttribute('#api-key', 'aria-describedby'), /^api-key-error /);
    // Nowhere else, and no advice to sign in again from the settings the user is in.
    assert.equal(await page.$('#fb-account'), null);
    assert.equal(await page.evaluate(() => document.body.textContent.includes('accedi di nuovo')), false);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'api-key');
    await saveScreenshot(page, 'linux-api-key-malformed');

    await page.keyboard.type('4');
    assert.equal(await page.$('#api-key-error'), null);
    assert.equal(await page.inputValue('#api-key'), 'velamark_1234');
    assert.equal(await page.getAttribute('#api-key', 'aria-describedby'), 'api-key-hint');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'api-key');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
