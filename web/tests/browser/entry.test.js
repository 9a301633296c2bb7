import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { callsOf, openView, stateView, useBrowser } from '../support/harness.js';

describe('page entry', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });

  const viewCases = [
    ['an address without a query opens the settings view', undefined, 'settings'],
    ['the toast window address', 'toast', 'toast'],
    ['the review window address', 'review', 'review'],
  ];
  for (const [name, view, expected] of viewCases) {
    it(name, async () => {
      const page = await openView(env.browser, env.server, { view, state: stateView() });
      assert.equal(await page.getAttribute('html', 'data-view'), expected);
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }

  it('mounts the settings view for a view name it does not know', async () => {
    const page = await openView(env.browser, env.server, { view: 'martian', state: stateView() });
    await page.waitForSelector('.prefs');
    assert.equal(await page.getAttribute('html', 'data-view'), 'martian');
    assert.equal((await callsOf(page, 'getState')).length, 1);
    await page.context().close();
  });

  it('serves only the four assets, under the policy', async () => {
    for (const path of ['/index.html?view=toast', '/assets/index-BiOqkJjQ.js', '/assets/index-dZ1rP99V.css', '/icon.svg']) {
      const response = await fetch(`${env.server.origin}${path}`);
      assert.equal(response.status, 200, path);
      assert.match(response.headers.get('content-security-policy'), /^default-src 'self';/);
    }
    assert.equal((await fetch(`${env.server.origin}/package.json`)).status, 404);
  });
});
