// Light or dark, and the typeface. The native side knows the desktop's preference (its theme's
// dark variant, the desktop portal's colour scheme) and its interface font, which the web engine
// does not pass on: it sets them on the root element before the page's script runs, and again
// when they change (`data-desktop-scheme`, `--desktop-font-family`, `--desktop-font-size`).
// Without it (a browser), the page follows `prefers-color-scheme`. The style sheet keys its dark
// palette to `data-color-scheme`.

export const DESKTOP_SCHEME = 'data-desktop-scheme';
export const COLOR_SCHEME = 'data-color-scheme';

export function followAppearance(root = document.documentElement, media = window.matchMedia('(prefers-color-scheme: dark)')) {
  const apply = () => {
    const desktop = root.getAttribute(DESKTOP_SCHEME);
    const scheme = desktop === 'dark' || desktop === 'light' ? desktop : media.matches ? 'dark' : 'light';
    if (root.getAttribute(COLOR_SCHEME) !== scheme) root.setAttribute(COLOR_SCHEME, scheme);
  };
  apply();
  media.addEventListener('change', apply);
  new MutationObserver(apply).observe(root, { attributes: true, attributeFilter: [DESKTOP_SCHEME] });
}
