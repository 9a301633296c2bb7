// The one script of all three windows: it reads which view to show from the address and mounts
// it with the bridge (a substitute one when the page global provides it, as tests do).
import './styles/base.css';
import './settings/settings.css';
import './toast/toast.css';
import './review/review.css';
import { followAppearance } from './appearance.js';
import { defaultBridge } from './bridge.js';
import { reviewView } from './review/view.js';
import { settingsView } from './settings/view.js';
import { toastView } from './toast/view.js';

const views = { settings: settingsView, review: reviewView, toast: toastView };

const viewName = new URLSearchParams(window.location.search).get('view') ?? 'settings';
document.documentElement.setAttribute('data-view', viewName);
followAppearance();

const substitute = window.__VELAMARK_BRIDGE__;
const bridge = substitute !== undefined && substitute !== null ? substitute : defaultBridge;

const mount = document.getElementById('app');
if (mount) {
  const view = Object.hasOwn(views, viewName) ? views[viewName] : settingsView;
  view(mount, bridge);
}
