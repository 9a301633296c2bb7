// The user's selection on one review, kept in memory only: which doubtful areas are covered,
// which confirmed areas are revealed and which rectangles the user drew. The functions here are
// pure bookkeeping; the view redraws and asks for previews after each change.

import { DEFAULT_USER_AREA, MAX_USER_AREAS } from './geometry.js';

const byNumber = (a, b) => a - b;
const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

export function createSelection(review) {
  const areasVisible = review.areas_visible === true;
  const selection = {
    areasVisible,
    // When the service already covered the doubtful areas in the image they stay covered: the
    // page cannot uncover them and never sends them.
    covered: new Set(areasVisible ? [] : review.areas.map((area) => area.id)),
    shown: [],
    drawn: [],
    drawing: false,
    pendingReveal: null,
    copiedKey: null,
    previewSeq: 0,
  };
  // A screenshot is already on the clipboard as the service returned it.
  if (review.source_name == null) selection.copiedKey = selectionKey(selection);
  return selection;
}

// One text per distinct image: equal keys give the same rendered image.
export function selectionKey(selection) {
  const covered = [...selection.covered].sort(byNumber).join(',');
  const drawn = selection.drawn.map((r) => [r.x0, r.y0, r.x1, r.y1].join(':')).join(',');
  const shown = [...selection.shown].sort(byText).join(',');
  return `${covered}|${drawn}|${shown}`;
}

// The arguments of preview_review, copy_review and save_review.
export function selectionArgs(selection) {
  return {
    covered: selection.areasVisible ? [...selection.covered].sort(byNumber) : [],
    drawn: selection.drawn.map((r) => [r.x0, r.y0, r.x1, r.y1]),
    shown: [...selection.shown],
  };
}

export const argsAreEmpty = (args) =>
  args.covered.length === 0 && args.drawn.length === 0 && args.shown.length === 0;

export function toggleCovered(selection, id) {
  if (!selection.areasVisible) return false;
  if (selection.covered.has(id)) selection.covered.delete(id);
  else selection.covered.add(id);
  return true;
}

export function coverAll(selection, areas) {
  if (!selection.areasVisible) return false;
  for (const area of areas) selection.covered.add(area.id);
  return true;
}

export function showAll(selection) {
  if (!selection.areasVisible) return false;
  selection.covered.clear();
  return true;
}

export const isShown = (selection, id) => selection.shown.includes(id);

// Covering a revealed area happens at once; revealing one first waits for the user's consent.
// Returns "hidden" or "confirm".
export function toggleReveal(selection, id) {
  if (isShown(selection, id)) {
    selection.shown = selection.shown.filter((shownId) => shownId !== id);
    return 'hidden';
  }
  selection.pendingReveal = id;
  return 'confirm';
}

export function confirmReveal(selection) {
  const id = selection.pendingReveal;
  selection.pendingReveal = null;
  if (id === null || isShown(selection, id)) return false;
  selection.shown.push(id);
  return true;
}

export function cancelReveal(selection) {
  selection.pendingReveal = null;
}

// Appends a user area; returns its index, or -1 when the list is full.
export function addUserArea(selection, area = DEFAULT_USER_AREA) {
  if (selection.drawn.length >= MAX_USER_AREAS) return -1;
  selection.drawn.push({ x0: area.x0, y0: area.y0, x1: area.x1, y1: area.y1 });
  return selection.drawn.length - 1;
}

// Removes the user area at index; returns the index that should take the focus, or -1.
export function removeUserArea(selection, index) {
  if (index < 0 || index >= selection.drawn.length) return -1;
  selection.drawn.splice(index, 1);
  return Math.min(index, selection.drawn.length - 1);
}

export function visibleDoubtfulCount(selection, areas) {
  if (!selection.areasVisible) return 0;
  return areas.filter((area) => !selection.covered.has(area.id)).length;
}

// "2 visibili · 1 coperta": visible doubtful areas, then covered doubtful and user areas.
export function areasSummary(selection, areas) {
  const visible = visibleDoubtfulCount(selection, areas);
  const covered = areas.length - visible + selection.drawn.length;
  return `${visible} ${visible === 1 ? 'visibile' : 'visibili'} · ${covered} ${
    covered === 1 ? 'coperta' : 'coperte'
  }`;
}
