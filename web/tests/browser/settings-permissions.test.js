import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { callsOf, openView, patchState, saveScreenshot, setReply, stateView, textOf, useBrowser } from '../support/harness.js';

const permission = (granted, stale = false) => [{ id: 'screen_recording', granted, stale }];
const focused = (page) => page.evaluate(() => document.activeElement?.id);

describe('settings permissions pane', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });
  const open = (state, extra = {}) =>
    openView(env.browser, env.server, { view: 'settings', hash: '#permissions', state, ...extra });

  it('leads through the steps and asks before resetting the permission', async () => {
    const page = await open(stateView({ permissions: permission(false) }));
    await page.waitForSelector('#permissions');
    assert.equal(await textOf(page, '.status'), 'Da attivare');
    assert.equal(await textOf(page, '#permissions .row-detail'), 'Serve per lo Screenshot protetto (⌃⌥⌘S).');
    assert.deepEqual(
      await page.$$eval('.steps .step-text', (steps) => steps.map((step) => step.textContent)),
      [
        'Chiedi il permesso a macOS',
        'Attiva Velamark nell’elenco di Impostazioni di Sistema',
        'Riavvia Velamark: macOS applica il permesso solo dopo il riavvio',
      ],
    );
    assert.equal(await page.$eval('.disclosure', (details) => details.open), false);
    await page.click('#stale-screen_recording');
    assert.equal(await page.$eval('.disclosure', (details) => details.open), true, 'opened by hand');

    await page.click('#reset-screen_recording');
    await page.waitForSelector('[role=alertdialog]');
    assert.equal(await page.getAttribute('[role=alertdialog]', 'aria-label'), 'Reimposta permesso');
    assert.equal(await focused(page), 'reset-no-screen_recording');
    await saveScreenshot(page, 'settings-permissions-confirm');
    await page.click('#reset-no-screen_recording');
    assert.equal(await page.$('[role=alertdialog]'), null);
    assert.equal(await focused(page), 'reset-screen_recording');
    assert.deepEqual(await callsOf(page, 'resetPermission'), []);

    await page.click('#reset-screen_recording');
    await page.click('#reset-yes-screen_recording');
    await page.waitForSelector('#fb-screen_recording.ok');
    assert.deepEqual(await callsOf(page, 'resetPermission'), [['screen_recording']]);
    assert.equal(
      await textOf(page, '#fb-screen_recording'),
      'Permesso reimpostato: riattiva Velamark in Impostazioni di Sistema, poi premi “Riavvia”.',
    );
    assert.equal(await page.getAttribute('.steps', 'aria-describedby'), 'fb-screen_recording');

    await page.click('#stale-screen_recording');
    assert.equal(await page.$eval('.disclosure', (details) => details.open), false, 'closed by hand');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('opens the disclosure for a stale permission, also right after "Richiedi" answers stale', async () => {
    const stale = await open(stateView({ permissions: permission(false, true) }));
    assert.equal(await stale.$eval('.disclosure', (details) => details.open), true);
    await saveScreenshot(stale, 'settings-permissions-stale');
    await stale.context().close();

    // The native side records the request, so its state answers stale from then on.
    const page = await open(stateView({ permissions: permission(false) }));
    await page.waitForSelector('.disclosure:not([open])');
    await patchState(page, { permissions: permission(false, true) });
    await page.click('#request-screen_recording');
    await page.waitForFunction(() => document.querySelector('.disclosure')?.open === true);
    assert.deepEqual(await callsOf(page, 'requestPermission'), [['screen_recording']]);
    await page.context().close();
  });

  it('turns "Da attivare" into "Attivo" when the window gets the focus back', async () => {
    const page = await open(stateView({ permissions: permission(false) }));
    await page.waitForSelector('.status.warn');
    await patchState(page, { permissions: permission(true) });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector('.status.ok');
    assert.equal(await textOf(page, '.status'), 'Attivo');
    assert.equal(await page.$('.steps'), null);
    assert.equal(await page.$('.disclosure'), null);
    assert.equal(await textOf(page, '#open-screen_recording'), 'Apri Impostazioni di Sistema');
    await saveScreenshot(page, 'settings-permissions-granted');

    await setReply(page, 'openPermissionSettings', { error: { code: 'system_settings', detail: null } });
    await page.click('#open-screen_recording');
    await page.waitForSelector('#fb-screen_recording[role=alert]');
    assert.equal(
      await textOf(page, '#fb-screen_recording'),
      'Impossibile aprire Impostazioni di Sistema: aprile a mano → Privacy e sicurezza.',
    );
    await page.context().close();
  });
});
