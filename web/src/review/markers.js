// The markers drawn over the review image: doubtful areas, confirmed areas, then the user's
// rectangles, later ones on top. Each marker is placed in per cent of the frame.

import { el } from '../dom.js';
import { fillTemplate } from '../format.js';
import { boxStyle } from './geometry.js';
import { isShown } from './selection.js';
import { reasonTexts, reviewTexts as t } from './texts.js';

function place(element, [x0, y0, x1, y1]) {
  Object.assign(element.style, boxStyle(x0, y0, x1, y1));
  return element;
}

const chip = (text) => el('span', { class: 'marker-chip', 'aria-hidden': 'true' }, text);

export const userAreaText = (position) => fillTemplate(t.reviewUserArea, { n: position });

function doubtfulMarker(area, index, page) {
  const { selection } = page;
  const covered = selection.covered.has(area.id);
  const state = covered ? t.reviewStateCovered : t.reviewStateVisible;
  const action = covered ? t.reviewShow : t.reviewCover;
  const position = index + 1;
  return place(
    el(
      'button',
      {
        type: 'button',
        id: `marker-doubtful-${index}`,
        class: `marker doubtful ${covered ? 'covered' : 'shown'}`,
        'aria-label': `${reasonTexts(area.reason).label} ${position}: ${state}. ${action}`,
        disabled: !selection.areasVisible,
        onclick: () => page.toggleDoubtful(area.id),
      },
      chip(`${position} · ${state}`),
    ),
    area.bbox,
  );
}

function confirmedMarker(area, index, page) {
  const shown = isShown(page.selection, area.id);
  const state = shown ? t.reviewStateVisible : t.reviewStateCovered;
  return place(
    el(
      'button',
      {
        type: 'button',
        id: `marker-confirmed-${index}`,
        class: `marker confirmed ${shown ? 'shown' : 'covered'}`,
        'aria-label': `${area.pii_type}: ${state}`,
        onclick: () => page.toggleConfirmed(area.id),
      },
      chip(`${area.pii_type} · ${state}`),
    ),
    area.bbox,
  );
}

function userMarker(area, index, page) {
  const position = index + 1;
  return place(
    el(
      'div',
      {
        id: `marker-user-${index}`,
        class: 'marker covered user',
        role: 'group',
        tabindex: '0',
        'aria-label': userAreaText(position),
        onkeydown: (event) => page.userAreaKey(index, event),
      },
      chip(String(position)),
      el(
        'button',
        {
          type: 'button',
          class: 'marker-remove',
          'aria-label': `${t.reviewRemove} ${position}`,
          title: `${t.reviewRemove} ${position}`,
          onclick: (event) => {
            event.stopPropagation();
            page.removeUserArea(index);
          },
        },
        '×',
      ),
    ),
    [area.x0, area.y0, area.x1, area.y1],
  );
}

export function buildMarkers(review, page) {
  return [
    ...review.areas.map((area, index) => doubtfulMarker(area, index, page)),
    ...review.protected_areas.map((area, index) => confirmedMarker(area, index, page)),
    ...page.selection.drawn.map((area, index) => userMarker(area, index, page)),
  ];
}
