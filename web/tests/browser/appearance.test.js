import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { openView, saveScreenshot, stateView, useBrowser } from '../support/harness.js';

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

describe('appearance', { timeout: 60000 }, () => {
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
});
