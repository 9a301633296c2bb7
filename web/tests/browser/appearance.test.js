import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { openView, saveScreenshot, stateView, useBrowser } from '../support/harness.js';
import { reviewReply } from '../support/review-fixtures.js';

// What the native side puts on the root element before the page's script runs, and again when
// the desktop changes: its light or dark preference and its interface font. (The browser runs
// this before the root element exists; the web engine, once it does.)
function desktopAppearance(values) {
  const root = document.documentElement;
  if (!root) {
    new MutationObserver((_, observer) => {
      if (!document.documentElement) return;
      observer.disconnect();
      desktopAppearance(values);
    }).observe(document, { childList: true });
    return;
  }
  const { scheme, family, size } = values;
  if (scheme) {
    root.setAttribute('data-desktop-scheme', scheme);
    root.setAttribute('data-color-scheme', scheme);
  }
  if (family) root.style.setProperty('--desktop-font-family', family);
  if (size) root.style.setProperty('--desktop-font-size', size);
}

const LIGHT = 'rgb(245, 245, 247)';
const DARK = 'rgb(28, 28, 30)';
const background = (page) => page.$eval('body', (body) => getComputedStyle(body).backgroundColor);

describe('looks: appearance, focus, names', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });
  const open = (extra) => openView(env.browser, env.server, { view: 'settings', state: stateView(), ...extra });

  it('the desktop’s preference wins over the browser’s, both ways, and changes live', async () => {
    const cases = [
      ['dark', 'light', DARK],
      ['light', 'dark', LIGHT],
    ];
    for (const [desktop, browser, expected] of cases) {
      const page = await open({ colorScheme: browser, init: [desktopAppearance, { scheme: desktop }] });
      await page.waitForSelector('#login');
      assert.equal(await background(page), expected, `desktop ${desktop}, browser ${browser}`);
      assert.equal(await page.getAttribute('html', 'data-color-scheme'), desktop);
      // A media change does not undo the desktop's choice.
      await page.emulateMedia({ colorScheme: desktop === 'dark' ? 'dark' : 'light' });
      await page.emulateMedia({ colorScheme: browser });
      assert.equal(await background(page), expected);
      await saveScreenshot(page, `appearance-desktop-${desktop}`);
      await page.context().close();
    }

    // The desktop switches while the window is open: only the desktop scheme is set.
    const page = await open({ init: [desktopAppearance, { scheme: 'light' }] });
    await page.waitForSelector('#login');
    await page.evaluate(() => document.documentElement.setAttribute('data-desktop-scheme', 'dark'));
    await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(28, 28, 30)');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('without the desktop’s word the page follows the browser, live', async () => {
    const page = await open({ colorScheme: 'light' });
    await page.waitForSelector('#login');
    assert.equal(await background(page), LIGHT);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(28, 28, 30)');
    assert.equal(await page.getAttribute('html', 'data-color-scheme'), 'dark');
    await page.context().close();
  });

  it('the desktop’s interface font and size, in every view', async () => {
    for (const view of ['settings', 'toast', 'review']) {
      const page = await openView(env.browser, env.server, {
        view,
        state: stateView(),
        init: [desktopAppearance, { family: '"DejaVu Sans"', size: '13.33px' }],
      });
      await page.waitForLoadState('load');
      const font = await page.$eval('body', (body) => {
        const style = getComputedStyle(body);
        return [style.fontFamily, style.fontSize];
      });
      assert.deepEqual(font, ['"DejaVu Sans"', '13.33px'], view);
      await page.context().close();
    }
    // Without it the pages keep their own.
    const page = await open({});
    await page.waitForSelector('#login');
    assert.equal(await page.$eval('body', (body) => getComputedStyle(body).fontSize), '13px');
    await page.context().close();
  });

  it('the keyboard focus shows on the drop-downs and the switch', async () => {
    const oauth = { kind: 'oauth', name: 'Anna', email: 'anna@example.com', teams: [
      { tenant_code: 'a', name: 'Uno' },
      { tenant_code: 'b', name: 'Due' },
    ], team_code: 'a' };
    for (const colorScheme of ['light', 'dark']) {
      const page = await open({ colorScheme, state: stateView({ auth: oauth }) });
      await page.waitForSelector('#domain');
      const rings = {};
      for (let step = 0; step < 12 && Object.keys(rings).length < 3; step += 1) {
        await page.keyboard.press('Tab');
        const focused = await page.evaluate(() => {
          const element = document.activeElement;
          const style = getComputedStyle(element);
          return { id: element.id, outline: `${style.outlineStyle} ${style.outlineWidth}` };
        });
        if (['team', 'domain', 'launch-at-login'].includes(focused.id)) rings[focused.id] = focused.outline;
        if (focused.id === 'domain') await saveScreenshot(page, `focus-domain-${colorScheme}`);
        if (focused.id === 'launch-at-login') await saveScreenshot(page, `focus-switch-${colorScheme}`);
      }
      assert.deepEqual(rings, { team: 'solid 3px', domain: 'solid 3px', 'launch-at-login': 'solid 3px' }, colorScheme);
      // A click does not draw it.
      await page.mouse.click(5, 5);
      await page.click('#launch-at-login');
      await page.waitForSelector('#fb-launch');
      assert.equal(await page.$eval('#launch-at-login', (element) => getComputedStyle(element).outlineStyle), 'none');
      await page.context().close();
    }
  });

  it('a saved file’s name is shown whole, on one line', async () => {
    const name = 'contratto-di-locazione-appartamento-via-roma-protetto.png';
    const page = await openView(env.browser, env.server, {
      view: 'review',
      review: reviewReply({ source_name: 'contratto-di-locazione-appartamento-via-roma.png' }),
      replies: { saveReview: { value: name } },
    });
    await page.setViewportSize({ width: 560, height: 640 });
    await page.waitForSelector('.review-image');
    await page.getByRole('button', { name: 'Salva accanto all’originale' }).click();
    await page.waitForSelector('.review-status .file-name');
    assert.equal(await page.textContent('.review-status'), `Salvata come ${name}.`);
    const shown = await page.$eval('.review-status .file-name', (span) => {
      const lineHeight = parseFloat(getComputedStyle(span).lineHeight);
      return { lines: Math.round(span.getBoundingClientRect().height / lineHeight), text: span.textContent, title: span.title };
    });
    assert.deepEqual(shown, { lines: 1, text: name, title: name });
    await saveScreenshot(page, 'review-saved-name');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
