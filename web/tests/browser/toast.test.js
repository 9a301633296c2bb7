import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  callsOf,
  emitEvent,
  launchBrowser,
  openView,
  saveScreenshot,
  startServer,
} from '../support/harness.js';


const toast = (fields) => ({ action: 'protect', ok: true, code: null, count: 0, counts: {}, ...fields });

// The native side sizes the window per toast; the page has to fit it without scrolling.
const SIZES = { normal: { width: 360, height: 92 }, tall: { width: 360, height: 128 }, here: { width: 300, height: 104 } };

async function openToast(browser, server, payload, { size = 'normal', ...config } = {}) {
  const page = await openView(browser, server, { view: 'toast', toast: payload, ...config });
  await page.setViewportSize(SIZES[size]);
  return page;
}

async function cardOf(page) {
  await page.waitForSelector('.toast');
  return page.evaluate(() => {
    const card = document.querySelector('.toast');
    const root = document.scrollingElement;
    return {
      className: card.className,
      role: card.getAttribute('role'),
      title: card.querySelector('.toast-title').textContent,
      body: card.querySelector('.toast-body').textContent,
      icon: card.querySelector('.toast-badge svg').getAttribute('data-icon'),
      badge: getComputedStyle(card.querySelector('.toast-badge')).backgroundColor,
      open: card.querySelector('.toast-open')?.textContent ?? null,
      scrolls: root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth,
      cardHeight: card.getBoundingClientRect().height,
      viewHeight: window.innerHeight,
    };
  });
}

describe('toast page', { timeout: 120000 }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test('each tone draws its badge, role and texts and fits its window', async () => {
    const cases = [
      {
        name: 'toast-ok',
        payload: toast({ count: 3, counts: { PERSON: 2, IBAN: 1 } }),
        expect: ['toast ok', 'status', 'check', 'rgb(4, 120, 87)', 'Testo protetto negli appunti', 'Protetti: 2 nomi, 1 IBAN.'],
      },
      {
        name: 'toast-error',
        payload: toast({ action: 'screenshot', ok: false, code: 'timeout' }),
        expect: [
          'toast error',
          'alert',
          'alert',
          'rgb(185, 28, 28)',
          'Screenshot protetto',
          'Il servizio non ha risposto in tempo: gli appunti non sono stati modificati.',
        ],
      },
      {
        name: 'toast-info',
        payload: toast({ ok: false, code: 'busy' }),
        expect: ['toast info', 'status', 'info', 'rgb(79, 70, 229)', 'Copia protetto', 'Un’altra operazione è in corso: attendi.'],
      },
      {
        name: 'toast-here',
        size: 'here',
        payload: toast({ ok: false, code: 'timeout', here: 120 }),
        expect: ['toast here', 'status', 'arrowUp', 'rgb(79, 70, 229)', 'Velamark è qui', 'Clicca l’icona per le azioni e le impostazioni.'],
      },
    ];
    for (const scheme of ['light', 'dark']) {
      for (const { name, payload, size, expect } of cases) {
        const page = await openToast(browser, server, payload, { size, colorScheme: scheme });
        const card = await cardOf(page);
        assert.deepEqual(
          [card.className, card.role, card.icon, card.badge, card.title, card.body],
          expect,
          name,
        );
        assert.equal(card.scrolls, false, `${name} scrolls`);
        assert.equal(card.cardHeight, card.viewHeight, `${name} fills the window's height`);
        assert.deepEqual(page.problems, []);
        await saveScreenshot(page, `${name}-${scheme}`);
        await page.context().close();
      }
    }
  });

  test('the pointing toast puts its badge under the tray icon', async () => {
    const page = await openToast(browser, server, toast({ here: 120 }), { size: 'here' });
    await page.waitForSelector('.toast');
    const box = await page.evaluate(() => {
      const card = document.querySelector('.toast');
      const badge = card.querySelector('.toast-badge').getBoundingClientRect();
      return { arrow: card.style.getPropertyValue('--arrow-x'), left: badge.left, top: badge.top, width: badge.width };
    });
    assert.deepEqual(box, { arrow: '120px', left: 107, top: 6, width: 26 });
    // A card without the property keeps its badge at 280 px.
    await page.evaluate(() => document.querySelector('.toast').style.removeProperty('--arrow-x'));
    assert.equal(await page.evaluate(() => document.querySelector('.toast-badge').getBoundingClientRect().left), 267);
    await page.context().close();
  });

  test('clicks hide the toast; the permission button also opens the settings', async () => {
    const payload = toast({ action: 'screenshot', ok: false, code: 'capture_permission' });
    const page = await openToast(browser, server, payload, { size: 'tall' });
    const card = await cardOf(page);
    assert.equal(card.open, 'Apri impostazioni');
    assert.equal(card.scrolls, false);
    await saveScreenshot(page, 'toast-permission');

    await page.getByRole('button', { name: 'Chiudi notifica' }).click();
    assert.equal((await callsOf(page, 'hideToast')).length, 1);
    assert.equal(await page.getAttribute('.toast-close', 'title'), 'Chiudi notifica');

    await page.getByRole('button', { name: 'Apri impostazioni' }).click();
    assert.equal((await callsOf(page, 'showPermissions')).length, 1);
    assert.equal((await callsOf(page, 'hideToast')).length, 2);

    await page.click('.toast-body');
    assert.equal((await callsOf(page, 'hideToast')).length, 3);
    await page.context().close();
  });

  test('a toast event replaces the card at once; a failed first read shows nothing', async () => {
    const page = await openToast(browser, server, null, {
      replies: { getLastToast: { error: { code: 'storage', detail: null } }, hideToast: { error: 'refused' } },
    });
    await page.waitForFunction(() => window.__bridgeControl.calls.some((c) => c.op === 'getLastToast'));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.locator('#app').innerHTML(), '');

    await emitEvent(page, 'toast', toast({ action: 'restore' }));
    assert.equal((await cardOf(page)).title, 'Dati originali ripristinati negli appunti');
    await emitEvent(page, 'toast', toast({ action: 'restore', ok: false, code: 'nothing_to_restore' }));
    const card = await cardOf(page);
    assert.deepEqual([card.className, card.title], ['toast info', 'Ripristina']);
    assert.equal(await page.locator('.toast').count(), 1);

    // A failed hide is not shown anywhere.
    await page.click('.toast');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.locator('.toast').count(), 1);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  test('on Linux the toast learns the platform from the state and names the desktop’s things', async () => {
    const storage = toast({ action: 'file', ok: false, code: 'storage' });
    const linux = { platform: 'linux' };
    const cases = [
      [{ toast: storage, state: linux }, 'Impossibile salvare sul computer (portachiavi del desktop, disco o avvio automatico).'],
      [{ toast: storage, state: { platform: 'macos' } }, 'Impossibile salvare sul computer (Portachiavi, disco o elementi login).'],
      // Without a state the page still draws its toast.
      [{ toast: storage, replies: { getState: { error: { code: 'storage', detail: null } } } }, 'Impossibile salvare sul computer (Portachiavi, disco o elementi login).'],
    ];
    for (const [config, body] of cases) {
      const page = await openToast(browser, server, config.toast, config);
      assert.equal((await cardOf(page)).body, body, JSON.stringify(config.state ?? null));
      await page.context().close();
    }

    // A toast that comes as an event while the state is still on its way waits for it.
    const page = await openToast(browser, server, null, { state: linux, hold: ['getState'] });
    await page.waitForFunction(() => window.__bridgeControl.calls.some((c) => c.op === 'onToast'));
    await emitEvent(page, 'toast', storage);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.locator('.toast').count(), 0);
    await page.evaluate(() => window.__bridgeControl.release('getState'));
    assert.equal((await cardOf(page)).body, 'Impossibile salvare sul computer (portachiavi del desktop, disco o avvio automatico).');
    await saveScreenshot(page, 'linux-toast-storage');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  test('the page says it has drawn only once the toast it was given is on its card', async () => {
    const page = await openToast(browser, server, toast({ count: 0 }), {
      state: { platform: 'linux' },
      hold: ['getState', 'getLastToast'],
    });
    // What the card says when the page reports the drawing done (the shell shows the window then).
    const askDrawn = () =>
      page.evaluate(() => {
        window.__drawnCard = undefined;
        window.__velamarkDrawn().then(() => {
          window.__drawnCard = document.querySelector('.toast-body')?.textContent ?? null;
        });
      });
    const drawnCard = async () => {
      await page.waitForFunction(() => window.__drawnCard !== undefined);
      return page.evaluate(() => window.__drawnCard);
    };

    await page.waitForFunction(() => window.__bridgeControl.calls.some((c) => c.op === 'getState'));
    await askDrawn();
    await page.evaluate(() => window.__bridgeControl.release('getState'));
    await page.waitForFunction(() => window.__bridgeControl.calls.some((c) => c.op === 'getLastToast'));
    assert.equal(await page.evaluate(() => window.__drawnCard), undefined);
    await page.evaluate(() => window.__bridgeControl.release('getLastToast'));
    assert.equal(await drawnCard(), 'Nessun dato personale trovato.');

    // A toast event is on the card by the time the next ask is answered.
    await emitEvent(page, 'toast', toast({ action: 'restore' }));
    await askDrawn();
    assert.equal(await drawnCard(), 'Incolla pure: i segnaposto sono tornati dati reali.');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
