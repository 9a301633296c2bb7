import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';

import { openView, stateView, textOf, useBrowser } from '../support/harness.js';

const BRIDGE_SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'bridge.js');

// Stands in for the shell's message handler: records the posted texts and answers like the shell.
function installFakeShell(state) {
  window.__posted = [];
  const reply = (value) => Promise.resolve(JSON.stringify(value));
  const refuse = (value) => Promise.reject(new Error(JSON.stringify(value)));
  window.webkit = {
    messageHandlers: {
      velamark: {
        postMessage(text) {
          window.__posted.push(text);
          const { cmd } = JSON.parse(text);
          if (cmd === 'get_state') return reply(state);
          if (cmd === 'save_settings') return refuse({ code: 'invalid_settings', detail: 'domain' });
          if (cmd === 'set_launch_at_login') return refuse('argument enabled of command set_launch_at_login: expected a boolean');
          return reply(null);
        },
      },
    },
  };
}

describe('default bridge', { timeout: 60000 }, () => {
  const env = useBrowser({ before, after });

  it('posts commands as JSON text and reads replies and both kinds of rejection', async () => {
    const page = await openView(env.browser, env.server, {
      view: 'settings',
      bridge: false,
      init: [installFakeShell, stateView()],
    });
    await page.waitForSelector('#domain');
    assert.equal(await page.evaluate(() => typeof window.__velamarkEvent), 'function');
    const posted = () => page.evaluate(() => window.__posted);
    assert.deepEqual((await posted()).slice(0, 2), [
      '{"cmd":"get_state","args":{}}',
      '{"cmd":"set_title","args":{"title":"Generale"}}',
    ]);

    await page.selectOption('#domain', 'condominio');
    await page.waitForSelector('#fb-domain[role=alert]');
    assert.equal(await textOf(page, '#fb-domain'), 'Tipo di documenti non valido.');
    const save = JSON.parse((await posted()).find((text) => text.includes('save_settings')));
    assert.deepEqual(Object.keys(save.args), ['settings']);
    assert.equal(save.args.settings.domain, 'condominio');

    await page.click('#launch-at-login');
    await page.waitForSelector('#fb-launch[role=alert]');
    assert.equal(await textOf(page, '#fb-launch'), 'Operazione non riuscita: gli appunti non sono stati modificati.');
    assert.ok((await posted()).includes('{"cmd":"set_launch_at_login","args":{"enabled":true}}'));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('delivers an event to every listener, also after one that throws', async () => {
    // The bridge module alone, in a page of its own, as the shell drives it.
    const bundle = await build({ entryPoints: [BRIDGE_SOURCE], bundle: true, format: 'iife', globalName: '__bridge', write: false });
    const context = await env.browser.newContext();
    const page = await context.newPage();
    const reported = [];
    page.on('pageerror', (error) => reported.push(error.message));
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    const seen = await page.evaluate(() => {
      const got = [];
      const { defaultBridge } = window.__bridge;
      defaultBridge.onToast(() => {
        throw new Error('a listener failed');
      });
      defaultBridge.onToast((payload) => got.push(payload));
      defaultBridge.onReview(() => got.push('review'));
      window.__velamarkEvent('toast', '{"ok":true}');
      window.__velamarkEvent('review', null);
      return got;
    });
    assert.deepEqual(seen, [{ ok: true }, 'review']);
    await page.waitForTimeout(100);
    assert.deepEqual(reported, ['a listener failed'], 'the failure is still reported');
    await context.close();
  });

  it('leaves the settings page empty when the first state cannot be read', async () => {
    const page = await openView(env.browser, env.server, { view: 'settings', bridge: false });
    await page.waitForTimeout(200);
    assert.equal(await page.$eval('#app', (app) => app.childElementCount), 0);
    await page.context().close();
  });
});
