// One review on the page: the layout, the user's selection and the requests it leads to. A new
// review replaces all of it; `isCurrent` tells a late reply whether its review is still shown.

import { el } from '../dom.js';
import { errorText, formatCounts } from '../format.js';
import { attachDrawing } from './draw.js';
import { applyArrowKey, isArrowKey } from './geometry.js';
import { buildConfirmedList, buildDoubtfulList, buildUserList } from './lists.js';
import { buildMarkers } from './markers.js';
import * as sel from './selection.js';
import { copiedText, reviewTexts as t } from './texts.js';

// A text whose {name} is a file's name: the name is kept whole on its line, never broken at a
// hyphen or a point.
function withFileName(template, name) {
  const [before, after = ''] = template.split('{name}');
  return [before, el('span', { class: 'file-name', title: String(name) }, String(name)), after];
}

const show = (element, visible) => {
  element.hidden = !visible;
};

function header(review) {
  const doubtful = review.review_count;
  return el(
    'header',
    { class: 'review-header' },
    el(
      'div',
      { class: 'review-heading-text' },
      el('h1', null, t.reviewTitle),
      el(
        'p',
        { class: 'review-lead' },
        review.source_name != null ? withFileName(t.reviewFromFile, review.source_name) : t.reviewCopied,
      ),
    ),
    el(
      'div',
      { class: 'review-chips' },
      el('span', { class: 'chip green' }, el('strong', null, String(review.entity_count)), ` ${t.reviewStatHidden}`),
      doubtful > 0 &&
        el(
          'span',
          { class: 'chip amber' },
          el('strong', null, String(doubtful)),
          ` ${doubtful === 1 ? t.reviewStatDoubtfulOne : t.reviewStatDoubtful}`,
        ),
    ),
  );
}

const summaryText = (review) =>
  review.entity_count > 0 ? `${t.reviewHidden}: ${formatCounts(review.type_counts)}.` : t.reviewNothing;

// Puts the keyboard focus back where it was after the markers and lists are rebuilt.
function rebuildKeepingFocus(container, nodes) {
  const activeId = container.contains(document.activeElement) ? document.activeElement.id : '';
  container.replaceChildren(...nodes);
  if (activeId) document.getElementById(activeId)?.focus();
}

export function mountReview(root, review, bridge, isCurrent) {
  const selection = sel.createSelection(review);
  const areas = review.areas;
  const hasSource = review.source_name != null;
  let focusUserIndex = -1;
  let copying = false;

  const status = el('p', { class: 'review-status', role: 'status', 'aria-live': 'polite' });
  const setStatus = (text) => {
    status.textContent = text;
  };
  const setSavedStatus = (name) => {
    status.replaceChildren(...withFileName(t.reviewSaved, name));
  };

  // Decoded as part of the paint that first shows it: a screenshot-sized picture decoded on the
  // side is drawn a frame or more later, after the window has come up without it.
  const image = el('img', {
    class: 'review-image',
    src: review.image,
    alt: t.reviewTitle,
    draggable: 'false',
    decoding: 'sync',
  });
  // Decoding starts now, not at the first paint: a screenshot's review is read while its window
  // is still hidden, so the picture is ready by the time the window comes on screen. A picture
  // that cannot be decoded shows as it would have anyway.
  image.decode().catch(() => {});
  const markerLayer = el('div', { class: 'marker-layer' });
  const frame = el('div', { class: 'review-frame' }, image, markerLayer);
  const picture = el('div', { class: 'review-picture' }, frame);

  const confirmText = el('p', { id: 'review-confirm-text' }, t.reviewConfirmVisible);
  const confirmCancel = el('button', { type: 'button', onclick: () => page.cancelReveal() }, t.reviewConfirmCancel);
  const confirmBox = el(
    'div',
    { class: 'review-confirm', role: 'alertdialog', 'aria-describedby': 'review-confirm-text' },
    confirmText,
    el(
      'div',
      { class: 'button-row' },
      confirmCancel,
      el('button', { type: 'button', class: 'primary', onclick: () => page.confirmReveal() }, t.reviewConfirmShow),
    ),
  );
  show(confirmBox, false);

  const coverAll = el('button', { type: 'button', onclick: () => change(sel.coverAll(selection, areas)) }, t.reviewCoverAll);
  const showAll = el('button', { type: 'button', onclick: () => change(sel.showAll(selection)) }, t.reviewShowAll);
  const drawToggle = el('button', { type: 'button', class: 'draw-toggle', onclick: () => page.toggleDrawing() });
  const addArea = el('button', { type: 'button', onclick: () => page.addUserArea() }, t.reviewAdd);
  const areasSummary = el('p', { class: 'areas-summary' });
  const userList = el('div', { class: 'review-section user-section' });
  const confirmedList = el('section', { class: 'review-section' });
  const doubtfulList = el('section', { class: 'review-section' });

  const copyButton = el('button', { type: 'button', class: 'primary', onclick: () => page.copy() });
  const footer = el(
    'footer',
    { class: 'review-footer' },
    status,
    el(
      'div',
      { class: 'button-row' },
      el('button', { type: 'button', onclick: () => page.again() }, t.again),
      el('button', { type: 'button', onclick: () => page.close() }, t.close),
      hasSource && el('button', { type: 'button', onclick: () => page.save() }, t.reviewSave),
      copyButton,
    ),
  );

  const main = el(
    'main',
    { class: 'review-main' },
    header(review),
    areas.length > 0 &&
      el('p', { class: 'callout warn' }, selection.areasVisible ? t.reviewNoteVisible : t.reviewNoteCovered),
    el('p', { class: 'review-summary' }, summaryText(review)),
    confirmBox,
    picture,
    el('div', { class: 'review-tools' }, coverAll, showAll, drawToggle, addArea),
    areasSummary,
    userList,
    confirmedList,
    el('p', { class: 'review-note' }, t.reviewDeleted),
    doubtfulList,
  );

  function setCopyButton() {
    if (copying) {
      copyButton.disabled = true;
      copyButton.textContent = t.reviewCopying;
      return;
    }
    const inClipboard = sel.selectionKey(selection) === selection.copiedKey;
    copyButton.disabled = inClipboard;
    copyButton.textContent = inClipboard ? t.reviewInClipboard : t.reviewCopy;
  }

  function requestPreview() {
    selection.previewSeq += 1;
    const seq = selection.previewSeq;
    const args = sel.selectionArgs(selection);
    const latest = () => seq === selection.previewSeq && isCurrent();
    if (sel.argsAreEmpty(args)) {
      image.src = review.image;
      return;
    }
    Promise.resolve()
      .then(() => bridge.previewReview(args.covered, args.drawn, args.shown))
      .then(
        (url) => {
          if (latest() && typeof url === 'string') image.src = url;
        },
        (error) => {
          if (latest()) setStatus(errorText(error));
        },
      );
  }

  function update() {
    areasSummary.textContent = sel.areasSummary(selection, areas);
    const bulk = selection.areasVisible && areas.length > 0;
    show(coverAll, bulk);
    show(showAll, bulk);
    drawToggle.textContent = selection.drawing ? t.reviewDrawStop : t.reviewDraw;
    drawToggle.setAttribute('aria-pressed', String(selection.drawing));
    frame.classList.toggle('drawing', selection.drawing);

    rebuildKeepingFocus(markerLayer, buildMarkers(review, page));
    rebuildKeepingFocus(userList, buildUserList(page));
    rebuildKeepingFocus(confirmedList, buildConfirmedList(review, page));
    rebuildKeepingFocus(doubtfulList, buildDoubtfulList(review, page));
    if (focusUserIndex >= 0) {
      document.getElementById(`marker-user-${focusUserIndex}`)?.focus();
      focusUserIndex = -1;
    }

    setCopyButton();
    requestPreview();
  }

  function change(changed) {
    if (changed) update();
  }

  const page = {
    selection,
    toggleDoubtful(id) {
      if (!selection.drawing) change(sel.toggleCovered(selection, id));
    },
    toggleConfirmed(id) {
      if (selection.drawing) return;
      if (sel.toggleReveal(selection, id) === 'hidden') {
        update();
        return;
      }
      show(confirmBox, true);
      confirmCancel.focus();
    },
    cancelReveal() {
      sel.cancelReveal(selection);
      show(confirmBox, false);
    },
    confirmReveal() {
      const changed = sel.confirmReveal(selection);
      show(confirmBox, false);
      change(changed);
    },
    toggleDrawing() {
      selection.drawing = !selection.drawing;
      update();
    },
    addUserArea(area) {
      const index = sel.addUserArea(selection, area);
      if (index < 0) return;
      focusUserIndex = index;
      update();
    },
    removeUserArea(index) {
      sel.removeUserArea(selection, index);
      update();
    },
    userAreaKey(index, event) {
      if (event.key === 'Delete' || event.key === 'Backspace') {
        event.preventDefault();
        focusUserIndex = sel.removeUserArea(selection, index);
        update();
        return;
      }
      if (!isArrowKey(event.key)) return;
      event.preventDefault();
      selection.drawn[index] = applyArrowKey(selection.drawn[index], event.key, event.shiftKey);
      focusUserIndex = index;
      update();
    },
    copy() {
      if (copying) return;
      copying = true;
      setCopyButton();
      const key = sel.selectionKey(selection);
      const visible = sel.visibleDoubtfulCount(selection, areas);
      const args = sel.selectionArgs(selection);
      Promise.resolve()
        .then(() => bridge.copyReview(args.covered, args.drawn, args.shown))
        .then(
          () => {
            selection.copiedKey = key;
            setStatus(copiedText(visible));
          },
          (error) => setStatus(errorText(error)),
        )
        .finally(() => {
          copying = false;
          setCopyButton();
        });
    },
    save() {
      const args = sel.selectionArgs(selection);
      Promise.resolve()
        .then(() => bridge.saveReview(args.covered, args.drawn, args.shown))
        .then(
          (name) => setSavedStatus(String(name)),
          (error) => setStatus(errorText(error)),
        );
    },
    again() {
      // The outcome of the new capture reaches the user as a toast, or as a new review.
      Promise.resolve()
        .then(() => bridge.runAction('screenshot'))
        .catch(() => {});
    },
    close() {
      Promise.resolve()
        .then(() => bridge.closeWindow('review'))
        .catch(() => setStatus(t.reviewCloseFailed));
    },
  };

  attachDrawing(frame, () => selection.drawing, (rect) => page.addUserArea(rect));

  root.replaceChildren(el('div', { class: 'review' }, main, footer));
  update();
  return page;
}
