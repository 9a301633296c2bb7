// The settings window's page: the onboarding until it is finished, then the three panes under
// a tab bar.
import { el, icon, replaceKeepingFocus } from '../dom.js';
import { usePlatform } from '../platform.js';
import { createController } from './controller.js';
import { createGeneralPane } from './general.js';
import { createOnboarding } from './onboarding.js';
import { createPermissionsPane } from './permissions.js';
import { createShortcutsPane } from './shortcuts.js';
import { texts } from './texts.js';

export const panes = [
  { id: 'general', title: texts.paneGeneral, icon: 'general' },
  { id: 'shortcuts', title: texts.paneShortcuts, icon: 'shortcuts' },
  { id: 'permissions', title: texts.panePermissions, icon: 'permissions' },
];

const routeOf = (id) => `#${id}`;
const paneOfHash = (hash) => panes.find((pane) => routeOf(pane.id) === hash)?.id ?? 'general';

export async function settingsView(mount, bridge) {
  let current = paneOfHash(window.location.hash);
  let lastTitle = null;

  let state;
  try {
    state = await bridge.getState();
  } catch {
    return; // Without a first state there is nothing to show.
  }
  usePlatform(state.platform);
  const controller = createController(bridge, state);
  const general = createGeneralPane(controller);
  const shortcuts = createShortcutsPane(controller);
  const permissions = createPermissionsPane(controller);
  const onboarding = createOnboarding(controller, { general, permissions });
  const contents = { general, shortcuts, permissions };

  function setTitle(title) {
    if (title === lastTitle) return;
    lastTitle = title;
    document.title = title;
    Promise.resolve()
      .then(() => bridge.setTitle(title))
      .catch(() => {});
  }

  function switchPane(id, fromKeyboard) {
    if (id !== current) {
      shortcuts.stopRecording();
      current = id;
    }
    if (window.location.hash !== routeOf(id)) {
      // Replacing the state neither adds a history entry nor fires a hash change.
      window.history.replaceState(window.history.state, '', routeOf(id));
    }
    if (fromKeyboard) controller.afterNextRender(() => document.getElementById(`tab-${id}`)?.focus());
    render();
  }

  function tabBar() {
    const index = panes.findIndex((pane) => pane.id === current);
    return el(
      'nav',
      {
        class: 'tabs',
        role: 'tablist',
        'aria-label': texts.panesLabel,
        onkeydown: (event) => {
          const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
          if (!step) return;
          event.preventDefault();
          switchPane(panes[(index + step + panes.length) % panes.length].id, true);
        },
      },
      panes.map((pane) =>
        el(
          'button',
          {
            type: 'button',
            role: 'tab',
            id: `tab-${pane.id}`,
            class: 'tab',
            'aria-selected': pane.id === current ? 'true' : 'false',
            'aria-controls': 'pane',
            tabindex: pane.id === current ? 0 : -1,
            onclick: () => switchPane(pane.id, false),
          },
          icon(pane.icon, 22),
          el('span', { class: 'tab-title' }, pane.title),
        ),
      ),
    );
  }

  function render() {
    const { view } = controller;
    let nodes;
    if (!view.settings.onboarded) {
      setTitle(texts.welcomeTitle);
      nodes = [onboarding.render()];
    } else {
      const pane = panes.find((candidate) => candidate.id === current);
      setTitle(pane.title);
      nodes = [
        el(
          'div',
          { class: 'prefs' },
          tabBar(),
          el(
            'main',
            { id: 'pane', role: 'tabpanel', 'aria-labelledby': `tab-${current}` },
            contents[current].render(),
          ),
        ),
      ];
    }
    replaceKeepingFocus(mount, nodes);
    controller.runAfterRender();
  }

  controller.render = render;
  window.addEventListener('hashchange', () => switchPane(paneOfHash(window.location.hash), false));
  render();
}
