// The review window's page. Each load (at start and on every "review" event) reads the current
// review and replaces whatever the page showed, the user's selection included.

import { el } from '../dom.js';
import { errorText } from '../format.js';
import { mountReview } from './content.js';
import { reviewTexts as t } from './texts.js';

const message = (text) => el('main', { class: 'review-main review-empty' }, el('p', null, text));

export function reviewView(root, bridge) {
  let generation = 0;

  const load = () => {
    Promise.resolve()
      .then(() => bridge.getReview())
      .then(
        (review) => {
          generation += 1;
          const mine = generation;
          if (review === null || review === undefined) {
            root.replaceChildren(message(t.reviewNone));
            return;
          }
          mountReview(root, review, bridge, () => mine === generation);
        },
        (error) => {
          // Whatever was shown may no longer be the native side's review.
          generation += 1;
          root.replaceChildren(message(errorText(error)));
        },
      );
  };

  bridge.onReview(() => load());
  load();
}
