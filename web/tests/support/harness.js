// Shared harness of the browser tests: a static server for the built pages with the application's
// content security policy, headless Chromium from Debian's packages driven by playwright-core,
// and a scripted substitute bridge that answers the pages' commands and records every call.
//
//   const server = await startServer();            // serves web/dist on 127.0.0.1
//   const browser = await launchBrowser();
//   const page = await openView(browser, server, { view: 'settings', state: stateView() });
//   await bridgeCalls(page)                        // [{ op: 'getState', args: [] }, ...]
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const webDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DIST = join(webDir, 'dist');
export const ARTIFACTS = join(webDir, '..', 'artifacts', 'web');

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

// The policy the application serves: its configured policy, extended by the shell with the page
// script's hash.
export const BASE_POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://velamark.test";

// Serves the built pages like the application does: the path of the request (query removed)
// names the asset; anything else is 404.
export async function startServer(dist = DIST) {
  const script = await readFile(join(dist, 'assets', 'index-BiOqkJjQ.js'));
  const hash = createHash('sha256').update(script).digest('base64');
  const policy = `${BASE_POLICY}; script-src 'self' 'sha256-${hash}'`;
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const type = CONTENT_TYPES[path.slice(path.lastIndexOf('.'))];
    try {
      if (!type || path.includes('..')) throw new Error('not an asset');
      const body = await readFile(join(dist, path));
      response.writeHead(200, {
        'Content-Type': type,
        'Content-Security-Policy': policy,
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Headless Chromium with a fresh profile.
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 30000,
    args: [
      '--no-sandbox',
      '--headless',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
}

// The window sizes the application opens its windows at.
export const WINDOW_SIZES = {
  settings: { width: 600, height: 600 },
  review: { width: 760, height: 720 },
  toast: { width: 300, height: 104 },
};

// A StateView as get_state answers it; `overrides` replace top-level keys, and `settings` is
// merged into the default settings.
export function stateView(overrides = {}) {
  const defaults = {
    version: 2,
    domain: 'generic_professional',
    shortcut_protect: 'CommandOrControl+Control+Alt+P',
    shortcut_restore: 'CommandOrControl+Control+Alt+R',
    shortcut_screenshot: 'CommandOrControl+Control+Alt+S',
    show_in_dock: false,
    onboarded: true,
    autostart_offered: false,
    permission_requested: false,
  };
  const { settings, ...rest } = overrides;
  return {
    auth: { kind: 'none' },
    settings: { ...defaults, ...settings },
    defaults: { ...defaults, onboarded: false },
    migrated: false,
    launch_at_login: false,
    version: '0.4.1',
    domains: [
      'generic_professional',
      'contract_analysis',
      'hr_payroll',
      'tax_accounting',
      'real_estate_insurance',
      'fine_appeal',
      'condominio',
    ],
    base_url: 'https://api.velamark.example',
    platform: 'macos',
    contexts: 0,
    permissions: [{ id: 'screen_recording', granted: true, stale: false }],
    ...rest,
  };
}

// Runs inside the page before its script: installs the substitute bridge.
function installSubstituteBridge(config) {
  const OPERATIONS = [
    'getState', 'login', 'saveApiKey', 'setTeam', 'logout', 'saveSettings', 'suspendShortcuts',
    'resumeShortcuts', 'runAction', 'getReview', 'previewReview', 'copyReview', 'saveReview',
    'getLastToast', 'hideToast', 'requestPermission', 'openPermissionSettings', 'resetPermission',
    'showPermissions', 'restartApp', 'setLaunchAtLogin', 'closeWindow', 'finishOnboarding',
    'setTitle', 'onToast', 'onReview',
  ];
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const control = {
    state: clone(config.state ?? null),
    review: clone(config.review ?? null),
    toast: clone(config.toast ?? null),
    calls: [],
    // op -> outcome ({ value } or { error }) or a list of outcomes used one per call.
    replies: clone(config.replies ?? {}),
    // ops whose calls wait until the test releases them.
    hold: new Set(config.hold ?? []),
    held: {},
    listeners: { toast: [], review: [] },
    emit(name, payload) {
      for (const handler of this.listeners[name] ?? []) {
        if (payload === undefined) handler();
        else handler(clone(payload));
      }
    },
    release(op, outcome) {
      const waiting = this.held[op]?.shift();
      if (!waiting) throw new Error(`no held call of ${op}`);
      waiting(outcome);
    },
  };
  const saveSettings = (settings) => {
    const kept = control.state.settings;
    control.state.settings = {
      ...kept,
      domain: settings.domain,
      shortcut_protect: settings.shortcut_protect,
      shortcut_restore: settings.shortcut_restore,
      shortcut_screenshot: settings.shortcut_screenshot,
      show_in_dock: settings.show_in_dock,
    };
    return control.state.settings;
  };
  const defaults = {
    getState: () => control.state,
    saveSettings,
    setLaunchAtLogin: (enabled) => (control.state.launch_at_login = enabled),
    login: () => (control.state.auth = { kind: 'oauth', name: 'Anna Rossi', email: 'anna@example.com', teams: [], team_code: '' }),
    saveApiKey: () => (control.state.auth = { kind: 'api_key', masked: 'velamark_••••abcd' }),
    logout: () => (control.state.auth = { kind: 'none' }),
    setTeam: (code) => {
      control.state.auth.team_code = code;
      return control.state.auth;
    },
    finishOnboarding: () => {
      control.state.settings.onboarded = true;
      return null;
    },
    requestPermission: () => control.state.permissions,
    resetPermission: () => control.state.permissions,
    getReview: () => control.review,
    getLastToast: () => control.toast,
  };
  const outcomeOf = (op, args) => {
    const scripted = control.replies[op];
    if (Array.isArray(scripted) && scripted.length) return scripted.shift();
    if (scripted && !Array.isArray(scripted)) return scripted;
    const handler = defaults[op];
    return { value: handler ? handler(...args) : null };
  };
  const call = (op, args) => {
    control.calls.push({ op, args: clone(args.filter((arg) => typeof arg !== 'function')) });
    if (op === 'onToast' || op === 'onReview') {
      control.listeners[op === 'onToast' ? 'toast' : 'review'].push(args[0]);
      return undefined;
    }
    const settle = (outcome) =>
      'error' in outcome ? Promise.reject(clone(outcome.error)) : Promise.resolve(clone(outcome.value));
    if (control.hold.has(op)) {
      return new Promise((resolve) => {
        (control.held[op] ??= []).push(resolve);
      }).then((outcome) => settle(outcome ?? outcomeOf(op, args)));
    }
    // Answer asynchronously, as the native side does.
    return new Promise((resolve) => setTimeout(resolve, 0)).then(() => settle(outcomeOf(op, args)));
  };
  const bridge = {};
  for (const op of OPERATIONS) bridge[op] = (...args) => call(op, args);
  window.__bridgeControl = control;
  window.__VELAMARK_BRIDGE__ = bridge;
}

// Opens a view in a new context (a fresh window of the view's size) with the substitute bridge.
// `config`: { view, hash, state, review, toast, replies, hold, colorScheme, bridge: false,
// init: [function, argument] run in the page before its script }.
// The page records the policy violations and script errors it meets in `page.problems`.
export async function openView(browser, server, config = {}) {
  const view = config.view;
  const size = WINDOW_SIZES[view ?? 'settings'] ?? WINDOW_SIZES.settings;
  const context = await browser.newContext({
    viewport: size,
    colorScheme: config.colorScheme ?? 'light',
    deviceScaleFactor: 1,
  });
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // Failed loads are judged by their responses below (the browser's own favicon request fails).
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      page.problems.push(`console: ${message.text()}`);
    }
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !response.url().endsWith('/favicon.ico')) {
      page.problems.push(`${response.status()}: ${response.url()}`);
    }
  });
  if (config.bridge !== false) {
    await page.addInitScript(installSubstituteBridge, {
      state: config.state,
      review: config.review,
      toast: config.toast,
      replies: config.replies,
      hold: config.hold,
    });
  }
  if (config.init) await page.addInitScript(...config.init);
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const query = view === undefined ? '' : `?view=${encodeURIComponent(view)}`;
  await page.goto(`${server.origin}/index.html${query}${config.hash ?? ''}`);
  return page;
}

// Every bridge call so far, oldest first, as { op, args } (handlers left out).
export function bridgeCalls(page) {
  return page.evaluate(() => window.__bridgeControl.calls);
}

// The calls of one operation.
export async function callsOf(page, op) {
  return (await bridgeCalls(page)).filter((call) => call.op === op).map((call) => call.args);
}

// Scripts the next answers of an operation: an outcome { value } or { error }, or a list of them.
export function setReply(page, op, outcome) {
  return page.evaluate(([name, scripted]) => {
    window.__bridgeControl.replies[name] = scripted;
  }, [op, outcome]);
}

// Answers the oldest held call of an operation (its default answer when no outcome is given).
export function release(page, op, outcome) {
  return page.evaluate(([name, given]) => window.__bridgeControl.release(name, given), [op, outcome]);
}

// Changes the native state the substitute bridge answers from.
export function patchState(page, patch) {
  return page.evaluate((changes) => Object.assign(window.__bridgeControl.state, changes), patch);
}

// Delivers an event to the page's listeners, as the shell does.
export function emitEvent(page, name, payload) {
  return page.evaluate(([event, data]) => window.__bridgeControl.emit(event, data ?? undefined), [name, payload]);
}

// Saves a screenshot of the page as a test artifact (artifacts/web/NAME.png).
export async function saveScreenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// Registers before/after hooks of the calling suite that start the server and the browser, and
// returns them: `const env = useBrowser(); ... openView(env.browser, env.server, ...)`.
export function useBrowser(hooks) {
  const env = { server: null, browser: null };
  hooks.before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  hooks.after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// Text content of the element matched by `selector`, with white space squeezed.
export async function textOf(page, selector) {
  return (await page.textContent(selector))?.replace(/\s+/g, ' ').trim() ?? null;
}
