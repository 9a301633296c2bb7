import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  bridgeCalls,
  callsOf,
  openView,
  release,
  saveScreenshot,
  stateView,
  textOf,
  useBrowser,
} from '../support/harness.js';

const oauth = (teams, team_code = '') => ({ kind: 'oauth', name: 'Anna Rossi', email: 'anna@example.com', teams, team_code });

describe('settings tabs', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });

  it('selects the pane of the hash and moves between tabs with the arrow keys, wrapping around', async () => {
    const page = await openView(env.browser, env.server, { view: 'settings', hash: '#permissions', state: stateView() });
    await page.waitForSelector('.prefs');
    const selected = () => page.$$eval('[role=tab]', (tabs) => tabs.filter((tab) => tab.getAttribute('aria-selected') === 'true').map((tab) => tab.id));
    const tabIndexes = () => page.$$eval('[role=tab]', (tabs) => tabs.map((tab) => tab.tabIndex));
    assert.deepEqual(await selected(), ['tab-permissions']);
    assert.deepEqual(await tabIndexes(), [-1, -1, 0]);
    assert.equal(await page.getAttribute('#pane', 'aria-labelledby'), 'tab-permissions');
    assert.equal(await page.title(), 'Permessi');

    const historyLength = await page.evaluate(() => window.history.length);
    await page.focus('#tab-permissions');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await selected(), ['tab-general']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-general');
    assert.equal(await page.evaluate(() => window.location.hash), '#general');
    assert.equal(await page.evaluate(() => window.history.length), historyLength, 'no history entry is added');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await selected(), ['tab-permissions']);
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await selected(), ['tab-shortcuts']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-shortcuts');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await selected(), ['tab-shortcuts'], 'other keys do nothing');

    await page.click('#tab-general');
    assert.deepEqual(await selected(), ['tab-general']);
    // The native side opens a pane by setting the hash to empty, then to the route.
    await page.evaluate(() => {
      window.location.hash = '';
    });
    await page.evaluate(() => {
      window.location.hash = '#shortcuts';
    });
    await page.waitForSelector('#tab-shortcuts[aria-selected=true]');
    const titles = (await callsOf(page, 'setTitle')).map(([title]) => title);
    assert.deepEqual(titles, ['Permessi', 'Generale', 'Permessi', 'Scorciatoie', 'Generale', 'Scorciatoie']);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

describe('settings general pane', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });
  const open = (state, extra = {}) => openView(env.browser, env.server, { view: 'settings', state, ...extra });

  it('saves a new domain with the other settings unchanged; "Salvato" leaves after 2.5 s', async () => {
    const page = await open(stateView({ auth: oauth([{ tenant_code: 't1', name: 'Solo' }]) }));
    await page.clock.install();
    await page.waitForSelector('#domain');
    assert.deepEqual(
      await page.$$eval('#domain option', (options) => options.map((option) => option.textContent)),
      [
        'Generico professionale',
        'Contratti',
        'HR e buste paga',
        'Fisco e contabilità',
        'Immobili e assicurazioni',
        'Multe e ricorsi',
        'Condominio',
      ],
    );
    assert.equal(await page.$('#team'), null, 'one team shows no team row');
    await page.selectOption('#domain', 'fine_appeal');
    await page.waitForSelector('#fb-domain.ok');
    const [[saved]] = await callsOf(page, 'saveSettings');
    assert.deepEqual(saved, { ...stateView().settings, domain: 'fine_appeal' });
    assert.equal(await textOf(page, '#fb-domain'), 'Salvato');
    assert.equal(await page.getAttribute('#fb-domain', 'role'), 'status');
    assert.equal(await page.$eval('#domain', (select) => select.value), 'fine_appeal');
    // The page's clock runs on meanwhile; the margins leave room for that.
    await page.clock.runFor(2000);
    assert.notEqual(await page.$('#fb-domain'), null);
    await page.clock.runFor(600);
    assert.equal(await page.$('#fb-domain'), null);
    await page.context().close();
  });

  it('keeps an error until the next command of the same key, and a newer success its own time', async () => {
    const page = await open(stateView(), {
      replies: { saveSettings: [{ error: { code: 'storage', detail: null } }, { value: null }, { value: null }] },
    });
    await page.clock.install();
    await page.click('#show-in-dock');
    await page.waitForSelector('#fb-dock[role=alert]');
    assert.equal(await textOf(page, '#fb-dock'), 'Impossibile salvare sul computer (Portachiavi, disco o elementi login).');
    await page.clock.runFor(5000);
    assert.notEqual(await page.$('#fb-dock'), null, 'an error stays');
    await page.click('#show-in-dock');
    await page.waitForSelector('#fb-dock.ok');
    await page.clock.runFor(2000);
    await page.click('#show-in-dock');
    await page.waitForSelector('#fb-dock.ok');
    await page.clock.runFor(1000);
    assert.notEqual(await page.$('#fb-dock'), null, 'the first timer does not remove the newer text');
    await page.clock.runFor(1600);
    assert.equal(await page.$('#fb-dock'), null);
    await page.context().close();
  });

  it('lists two teams with the current one selected, as text', async () => {
    const teams = [
      { tenant_code: 'a', name: 'Studio A' },
      { tenant_code: 'b', name: '<b>Studio B</b>' },
    ];
    const page = await open(stateView({ auth: oauth(teams, 'b'), base_url: 'http://localhost:8080' }));
    await page.waitForSelector('#team');
    assert.deepEqual(await page.$$eval('#team option', (options) => options.map((o) => [o.value, o.textContent, o.selected])), [
      ['a', 'Studio A', false],
      ['b', '<b>Studio B</b>', true],
    ]);
    assert.equal(await page.$('#team b'), null);
    assert.equal(await textOf(page, '.about .version'), 'Velamark 0.4.1 · http://localhost:8080');
    await page.selectOption('#team', 'a');
    await page.waitForSelector('#fb-team.ok');
    assert.deepEqual(await callsOf(page, 'setTeam'), [['a']]);
    await saveScreenshot(page, 'settings-general-oauth');
    await page.context().close();
  });

  it('keeps the whole page busy while the browser sign-in runs, then shows its failure', async () => {
    const page = await open(stateView(), { hold: ['login'] });
    await page.waitForSelector('#login');
    assert.equal(await textOf(page, '.about .version'), 'Velamark 0.4.1 · api.velamark.example');
    await page.click('#login');
    await page.waitForSelector('#login:disabled');
    assert.equal(await textOf(page, '#login'), 'Completa l’accesso nel browser…');
    for (const id of ['#domain', '#launch-at-login', '#show-in-dock']) assert.equal(await page.isDisabled(id), true, id);
    await saveScreenshot(page, 'settings-general-signing-in');
    await release(page, 'login', { error: { code: 'auth_failed', detail: 'login_timeout' } });
    await page.waitForSelector('#fb-account[role=alert]');
    assert.equal(await textOf(page, '#fb-account'), 'Tempo scaduto: l’accesso nel browser non è stato completato. Riprova.');
    assert.equal(await textOf(page, '#login'), 'Accedi…');
    assert.equal(await page.isDisabled('#login'), false);
    await page.context().close();
  });

  it('brings the focus back to a control once it is enabled again', async () => {
    const page = await open(stateView(), { hold: ['setLaunchAtLogin'] });
    await page.waitForSelector('#launch-at-login');
    await page.focus('#launch-at-login');
    await page.keyboard.press('Space');
    await page.waitForSelector('#launch-at-login:disabled');
    await release(page, 'setLaunchAtLogin');
    await page.waitForSelector('#launch-at-login[aria-checked=true]:enabled');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'launch-at-login');
    assert.equal(await textOf(page, '#fb-launch'), 'Salvato');
    const ops = (await bridgeCalls(page)).map((call) => call.op);
    assert.deepEqual(ops.slice(-2), ['setLaunchAtLogin', 'getState'], 'every command is followed by a reload');
    await page.context().close();
  });

  it('follows the system appearance', async () => {
    for (const [colorScheme, background] of [
      ['light', 'rgb(245, 245, 247)'],
      ['dark', 'rgb(28, 28, 30)'],
    ]) {
      const page = await open(stateView({ auth: oauth([]) }), { colorScheme });
      await page.waitForSelector('#logout');
      assert.equal(await page.$eval('body', (body) => getComputedStyle(body).backgroundColor), background);
      await saveScreenshot(page, `settings-general-${colorScheme}`);
      await page.context().close();
    }
  });

  it('removes an API key account', async () => {
    const page = await open(stateView({ auth: { kind: 'api_key', masked: 'velamark_••••beef' } }));
    await page.waitForSelector('#logout');
    assert.equal(await textOf(page, '.form-row code'), 'velamark_••••beef');
    assert.equal(await textOf(page, '#logout'), 'Rimuovi chiave');
    await page.click('#logout');
    await page.waitForSelector('#login');
    assert.equal((await callsOf(page, 'logout')).length, 1);
    assert.equal(await page.getAttribute('#api-key-toggle', 'aria-expanded'), 'false');
    await page.click('#api-key-toggle');
    assert.equal(await page.getAttribute('#api-key-toggle', 'aria-expanded'), 'true');
    assert.equal(await page.getAttribute('#api-key', 'placeholder'), 'velamark_…');
    assert.equal(await page.getAttribute('#api-key', 'type'), 'password');
    await page.context().close();
  });
});
