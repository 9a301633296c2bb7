// The three lists under the picture: the user's areas, the confirmed areas and the doubtful
// areas, each with the same toggles as its markers.

import { el } from '../dom.js';
import { isShown } from './selection.js';
import { userAreaText } from './markers.js';
import { reasonTexts, reviewTexts as t } from './texts.js';

const heading = (text, count) => el('h2', { class: 'review-heading' }, `${text} (${count})`);

export function buildUserList(page) {
  const { drawn } = page.selection;
  if (drawn.length === 0) return [];
  return [
    heading(t.reviewUserList, drawn.length),
    el(
      'ul',
      { class: 'area-list user-list' },
      drawn.map((_, index) =>
        el(
          'li',
          { class: 'area-line' },
          el('span', { class: 'area-text' }, userAreaText(index + 1)),
          el(
            'button',
            {
              type: 'button',
              id: `user-remove-${index}`,
              class: 'small',
              onclick: () => page.removeUserArea(index),
            },
            t.reviewRemove,
          ),
        ),
      ),
    ),
  ];
}

export function buildConfirmedList(review, page) {
  const areas = review.protected_areas;
  if (areas.length === 0) return [];
  return [
    heading(t.reviewConfirmed, areas.length),
    el('p', { class: 'review-note' }, t.reviewLocked),
    el(
      'ul',
      { class: 'area-list' },
      areas.map((area, index) => {
        const shown = isShown(page.selection, area.id);
        return el(
          'li',
          { class: `area-line${shown ? ' shown' : ''}` },
          el(
            'span',
            { class: 'area-text' },
            el('strong', null, area.pii_type),
            el('span', { class: 'area-state' }, shown ? t.reviewStateVisible : t.reviewStateCovered),
          ),
          el(
            'button',
            {
              type: 'button',
              id: `confirmed-toggle-${index}`,
              class: 'small',
              'aria-pressed': shown ? 'false' : 'true',
              onclick: () => page.toggleConfirmed(area.id),
            },
            shown ? t.reviewCover : t.reviewShow,
          ),
        );
      }),
    ),
  ];
}

export function buildDoubtfulList(review, page) {
  const { areas } = review;
  const { selection } = page;
  if (areas.length === 0) return [];
  return [
    heading(t.reviewDoubtful, areas.length),
    el('p', { class: 'review-note' }, t.reviewLocked),
    el(
      'ul',
      { class: 'area-list' },
      areas.map((area, index) => {
        const covered = selection.covered.has(area.id);
        const reason = reasonTexts(area.reason);
        return el(
          'li',
          { class: `area-line${covered ? '' : ' shown'}` },
          el(
            'span',
            { class: 'area-text' },
            el('span', null, `${index + 1}. `, el('strong', null, reason.label)),
            el('span', { class: 'area-detail' }, reason.detail),
            el(
              'span',
              { class: 'area-state' },
              el('span', { class: 'state-dot', 'aria-hidden': 'true' }),
              covered ? t.reviewStateCovered : t.reviewStateVisible,
            ),
          ),
          selection.areasVisible &&
            el(
              'button',
              {
                type: 'button',
                id: `doubtful-toggle-${index}`,
                class: 'small',
                'aria-pressed': covered ? 'true' : 'false',
                onclick: () => page.toggleDoubtful(area.id),
              },
              covered ? t.reviewShow : t.reviewCover,
            ),
        );
      }),
    ),
  ];
}
