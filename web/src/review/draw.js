// Drawing a rectangle with the pointer over the review image, in draw mode only.

import { el } from '../dom.js';
import { boxStyle, rectBetween, toUnitPoint } from './geometry.js';

function unitPoint(frame, event) {
  const box = frame.getBoundingClientRect();
  return toUnitPoint(event.clientX - box.left, event.clientY - box.top, box.width, box.height);
}

// Calls onRect with each rectangle the user drags out while isDrawing() holds.
export function attachDrawing(frame, isDrawing, onRect) {
  const draft = el('div', { class: 'draft', 'aria-hidden': 'true' });
  let start = null;

  const showDraft = (end) => {
    const x0 = Math.min(start.x, end.x);
    const y0 = Math.min(start.y, end.y);
    Object.assign(draft.style, boxStyle(x0, y0, Math.max(start.x, end.x), Math.max(start.y, end.y)));
  };
  const finish = () => {
    start = null;
    draft.remove();
  };

  frame.addEventListener('pointerdown', (event) => {
    if (!isDrawing() || event.button !== 0) return;
    event.preventDefault();
    start = unitPoint(frame, event);
    frame.setPointerCapture?.(event.pointerId);
    showDraft(start);
    frame.append(draft);
  });
  frame.addEventListener('pointermove', (event) => {
    if (start !== null) showDraft(unitPoint(frame, event));
  });
  frame.addEventListener('pointerup', (event) => {
    if (start === null || event.button !== 0) return;
    const rect = rectBetween(start, unitPoint(frame, event));
    finish();
    if (rect !== null) onRect(rect);
  });
  frame.addEventListener('pointercancel', finish);
  frame.addEventListener('lostpointercapture', () => {
    if (start !== null) finish();
  });
}
