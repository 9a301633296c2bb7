import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openView, startServer, stateView } from '../support/harness.js';

describe('page entry', { timeout: 60000 }, () => {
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

  const viewCases = [
    ['an address without a query opens the settings view', undefined, 'settings'],
    ['the toast window address', 'toast', 'toast'],
    ['the review window address', 'review', 'review'],
  ];
  for (const [name, view, expected] of viewCases) {
    it(name, async () => {
      const page = await openView(browser, server, { view, state: stateView() });
      assert.equal(await page.getAttribute('html', 'data-view'), expected);
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }

  it('serves only the four assets, under the policy', async () => {
    for (const path of ['/index.html?view=toast', '/assets/index-BiOqkJjQ.js', '/assets/index-dZ1rP99V.css', '/icon.svg']) {
      const response = await fetch(`${server.origin}${path}`);
      assert.equal(response.status, 200, path);
      assert.match(response.headers.get('content-security-policy'), /^default-src 'self';/);
    }
    assert.equal((await fetch(`${server.origin}/package.json`)).status, 404);
  });
});
