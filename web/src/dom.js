// Small DOM builders. Texts always become text nodes: nothing a view shows is parsed as markup.

// el('button', { class: 'primary', onclick: run, disabled: busy }, 'Continua')
// Attributes that are absent or false are skipped; a function becomes a listener of the event
// named by the attribute without its "on"; true sets an empty attribute.
export function el(tag, attributes, ...children) {
  const element = document.createElement(tag);
  applyAttributes(element, attributes);
  appendChildren(element, children);
  return element;
}

function applyAttributes(element, attributes) {
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (typeof value === 'function') {
      element.addEventListener(name.replace(/^on/, '').toLowerCase(), value);
    } else if (value === true) {
      element.setAttribute(name, '');
    } else if (name === 'class') {
      element.setAttribute('class', String(value));
    } else {
      element.setAttribute(name, String(value));
    }
  }
}

function appendChildren(element, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) {
      appendChildren(element, child);
    } else if (child instanceof Node) {
      element.append(child);
    } else {
      element.append(document.createTextNode(String(child)));
    }
  }
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// Line icons on a 24 x 24 grid: paths, circles [cx, cy, r] and rectangles [x, y, w, h, radius].
const icons = {
  general: {
    paths: ['M4 7h9M17 7h3M4 12h3M11 12h9M4 17h11M19 17h1'],
    circles: [
      [15, 7, 2],
      [9, 12, 2],
      [17, 17, 2],
    ],
  },
  shortcuts: {
    rects: [[2.8, 6, 18.4, 12, 2.4]],
    paths: ['M6.5 9.7h.01M10 9.7h.01M13.5 9.7h.01M17 9.7h.01M7.5 14h9'],
  },
  permissions: {
    paths: ['M12 3.2 19 6v5.2c0 4.3-2.9 7.9-7 9.6-4.1-1.7-7-5.3-7-9.6V6z', 'm9 12 2.1 2.1L15.2 10'],
  },
  reset: { paths: ['M4.5 12a7.5 7.5 0 1 0 2.2-5.3L4.5 9', 'M4.5 4.5V9H9'] },
  check: { paths: ['m5.5 12.5 4.2 4.2 8.8-9.2'] },
  alert: { paths: ['M12 7v6.2', 'M12 17h.01'] },
  info: { paths: ['M12 11v6', 'M12 7.2h.01'] },
  close: { paths: ['M7 7l10 10M17 7 7 17'] },
  arrowUp: { paths: ['M12 19V5M6 11l6-6 6 6'] },
};

function svgElement(tag, attributes) {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

// An inline SVG icon drawn in the current text colour.
export function icon(name, size = 18) {
  const shapes = icons[name] ?? {};
  const svg = svgElement('svg', {
    viewBox: '0 0 24 24',
    width: size,
    height: size,
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': 1.6,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
    focusable: 'false',
    'data-icon': name,
  });
  for (const [x, y, width, height, radius] of shapes.rects ?? []) {
    svg.append(svgElement('rect', { x, y, width, height, rx: radius }));
  }
  for (const d of shapes.paths ?? []) svg.append(svgElement('path', { d }));
  for (const [cx, cy, r] of shapes.circles ?? []) svg.append(svgElement('circle', { cx, cy, r }));
  return svg;
}

// The focus to give back after a re-render, by container: the id of an element that could not
// take the focus yet (missing or disabled), kept until it can.
const pendingFocus = new WeakMap();

// Replaces the container's children and puts the keyboard focus back on the element with the
// same id, so re-rendering never throws the user's place away.
export function replaceKeepingFocus(container, nodes) {
  const active = document.activeElement;
  const id = active && active !== document.body && active.id ? active.id : pendingFocus.get(container);
  container.replaceChildren(...nodes);
  if (!id) return;
  const target = document.getElementById(id);
  target?.focus();
  if (target && document.activeElement === target) {
    pendingFocus.delete(container);
  } else {
    pendingFocus.set(container, id);
  }
}
