import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { callsOf, openView, patchState, saveScreenshot, stateView, textOf, useBrowser } from '../support/harness.js';

const missing = [{ id: 'screen_recording', granted: false, stale: false }];
const granted = [{ id: 'screen_recording', granted: true, stale: false }];

describe('settings onboarding', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });
  const open = (state, extra = {}) => openView(env.browser, env.server, { view: 'settings', state, ...extra });

  it('walks the four steps: sign-in gates the first, the permission can wait, Fine finishes', async () => {
    const page = await open(stateView({ settings: { onboarded: false }, permissions: missing }), { hash: '#shortcuts' });
    await page.waitForSelector('.onboarding');
    assert.equal(await page.$('[role=tablist]'), null, 'no tab bar during onboarding, whatever the hash');
    assert.equal(await page.title(), 'Benvenuto in Velamark');
    assert.deepEqual(await callsOf(page, 'setTitle'), [['Benvenuto in Velamark']]);
    assert.equal(await textOf(page, '#step-line'), 'Passo 1 di 4');
    assert.equal(await textOf(page, '#step-title'), 'Collega il tuo account');
    assert.equal(await page.getAttribute('.progress', 'aria-valuenow'), '1');
    assert.equal(await page.getAttribute('.progress', 'aria-valuemax'), '4');
    assert.equal(await page.isDisabled('#step-next'), true);
    assert.equal(await textOf(page, '#step-next'), 'Continua');
    await saveScreenshot(page, 'settings-onboarding-login');

    await page.click('#login');
    await page.waitForSelector('#logout');
    assert.equal(await page.isDisabled('#step-next'), false, 'a sign-in enables Continua');
    await page.click('#logout');
    await page.waitForSelector('#login');
    assert.equal(await page.isDisabled('#step-next'), true, 'signing out disables it again');
    await page.click('#api-key-toggle');
    await page.fill('#api-key', '  velamark_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef ');
    await page.click('#api-key-save');
    await page.waitForSelector('#logout');
    assert.deepEqual(await callsOf(page, 'saveApiKey'), [
      ['  velamark_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef '],
    ]);

    await page.click('#step-next');
    assert.equal(await textOf(page, '#step-title'), 'Permetti la Registrazione schermo');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'step-title');
    assert.equal(await textOf(page, '#step-next'), 'Più tardi');
    assert.equal(await page.getAttribute('#step-next', 'class'), null);
    assert.equal(await page.$('.disclosure'), null, 'the compact rows have no reset disclosure');
    assert.equal(await page.$('#request-screen_recording') !== null, true);
    await saveScreenshot(page, 'settings-onboarding-permission');

    await page.click('#step-next');
    assert.equal(await textOf(page, '#step-line'), 'Passo 3 di 4');
    assert.match(await textOf(page, '.step-body .lead'), /premi ⌃⌥⌘P: negli appunti/);
    assert.deepEqual(await page.$$eval('kbd.kbd', (caps) => caps.map((cap) => cap.textContent)), ['⌃⌥⌘P', '⌃⌥⌘R', '⌃⌥⌘S']);
    await page.click('#step-back');
    assert.equal(await textOf(page, '#step-line'), 'Passo 2 di 4');
    await page.click('#step-next');
    await page.click('#step-next');

    assert.equal(await textOf(page, '#step-line'), 'Passo 4 di 4');
    assert.equal(await page.$('#step-next'), null);
    await page.click('#launch-at-login');
    await page.waitForSelector('#launch-at-login[aria-checked=true]');
    assert.deepEqual(await callsOf(page, 'setLaunchAtLogin'), [[true]]);
    assert.equal(await page.$('#fb-launch'), null, 'no success text on the onboarding');
    await saveScreenshot(page, 'settings-onboarding-launch');
    await page.click('#step-finish');
    await page.waitForSelector('.prefs');
    assert.equal((await callsOf(page, 'finishOnboarding')).length, 1);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('has three steps when the permission is granted, and shrinks when it becomes granted', async () => {
    const page = await open(stateView({ settings: { onboarded: false }, permissions: granted }));
    await page.waitForSelector('.onboarding');
    assert.equal(await textOf(page, '#step-line'), 'Passo 1 di 3');
    await page.context().close();

    const shrinking = await open(
      stateView({ settings: { onboarded: false }, permissions: missing, auth: { kind: 'api_key', masked: 'x' } }),
    );
    await shrinking.click('#step-next');
    assert.equal(await textOf(shrinking, '#step-title'), 'Permetti la Registrazione schermo');
    await patchState(shrinking, { permissions: granted });
    await shrinking.evaluate(() => window.dispatchEvent(new Event('focus')));
    await shrinking.waitForSelector('text=Passo 2 di 3');
    assert.equal(await textOf(shrinking, '#step-title'), 'Le tue scorciatoie');
    await shrinking.context().close();
  });

  it('shows a failed finish under the footer', async () => {
    const page = await open(stateView({ settings: { onboarded: false }, permissions: granted, auth: { kind: 'api_key', masked: 'x' } }), {
      replies: { finishOnboarding: { error: { code: 'storage', detail: null } } },
    });
    await page.click('#step-next');
    await page.click('#step-next');
    await page.click('#step-finish');
    await page.waitForSelector('#fb-finish[role=alert]');
    assert.equal(
      await textOf(page, '#fb-finish'),
      'Impossibile salvare sul computer (Portachiavi, disco o elementi login).',
    );
    assert.equal(await page.$('.onboarding') !== null, true);
    await page.context().close();
  });
});
