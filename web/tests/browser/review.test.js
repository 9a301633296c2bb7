import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  callsOf,
  emitEvent,
  launchBrowser,
  openView,
  release,
  saveScreenshot,
  setReply,
  startServer,
} from '../support/harness.js';
import { IMAGE, PREVIEW_A, PREVIEW_B, documentImage, reviewReply } from '../support/review-fixtures.js';

const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 30)));
const imageSrc = (page) => page.getAttribute('.review-image', 'src');
const statusText = (page) => page.textContent('.review-status');
const copyButton = (page) => page.locator('.review-footer button.primary');

async function openReview(browser, server, review, config = {}) {
  const page = await openView(browser, server, { view: 'review', review, ...config });
  await page.setViewportSize({ width: 760, height: 640 });
  await page.waitForSelector(review ? '.review-image' : 'main');
  return page;
}

// The user areas as the last preview sent them.
async function lastDrawn(page) {
  const previews = await callsOf(page, 'previewReview');
  return previews.at(-1)?.[1];
}

describe('review page', { timeout: 120000 }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test('a screenshot review draws its header, markers and lists', async () => {
    for (const scheme of ['light', 'dark']) {
      const page = await openReview(browser, server, reviewReply(), { colorScheme: scheme });
      const view = await page.evaluate(() => {
        const text = (selector) => [...document.querySelectorAll(selector)].map((n) => n.textContent);
        const markers = [...document.querySelectorAll('.marker')].map((m) => ({
          className: m.className,
          label: m.getAttribute('aria-label'),
          chip: m.querySelector('.marker-chip').textContent,
          box: [m.style.left, m.style.top, m.style.width, m.style.height].join(' '),
        }));
        return {
          title: text('h1'),
          lead: text('.review-lead'),
          chips: text('.chip'),
          callout: text('.callout'),
          summary: text('.review-summary'),
          headings: text('.review-heading'),
          areas: text('.areas-summary'),
          footer: text('.review-footer button'),
          markers,
        };
      });
      assert.deepEqual(view.title, ['Immagine protetta']);
      assert.deepEqual(view.lead, ['La versione protetta è già negli appunti.']);
      assert.deepEqual(view.chips, ['3 dati rilevati', '2 aree incerte']);
      assert.equal(view.callout[0].startsWith('Le aree incerte sono visibili per impostazione predefinita'), true);
      assert.deepEqual(view.summary, ['Rilevati: 2 nomi, 1 IBAN.']);
      assert.deepEqual(view.headings, ['Dati riconosciuti (2)', 'Aree incerte (2)']);
      assert.deepEqual(view.areas, ['2 visibili · 0 coperte']);
      assert.deepEqual(view.footer, ['Nuovo screenshot', 'Chiudi', 'Già negli appunti']);
      assert.deepEqual(view.markers, [
        {
          className: 'marker doubtful shown',
          label: 'Area incerta: testo poco leggibile 1: Visibile. Copri',
          chip: '1 · Visibile',
          box: '10% 10% 20% 10%',
        },
        {
          className: 'marker doubtful shown',
          label: 'Possibile codice a barre 2: Visibile. Copri',
          chip: '2 · Visibile',
          box: '60% 55% 25% 15%',
        },
        {
          className: 'marker confirmed covered',
          label: 'PERSON: Coperta',
          chip: 'PERSON · Coperta',
          box: '10% 35% 30% 10%',
        },
        {
          className: 'marker confirmed covered',
          label: 'IBAN: Coperta',
          chip: 'IBAN · Coperta',
          box: '50% 80% 40% 10%',
        },
      ]);
      assert.equal(await copyButton(page).isDisabled(), true);
      assert.deepEqual(await callsOf(page, 'previewReview'), []);
      assert.deepEqual(page.problems, []);
      await saveScreenshot(page, `review-screenshot-${scheme}`);
      await page.context().close();
    }
  });

  test('covering a doubtful area previews it; undoing it needs no request', async () => {
    const page = await openReview(browser, server, reviewReply(), {
      replies: { previewReview: { value: PREVIEW_A } },
    });
    await page.getByRole('button', { name: 'Area incerta: testo poco leggibile 1: Visibile. Copri' }).click();
    await page.waitForFunction((src) => document.querySelector('.review-image').src === src, PREVIEW_A);
    assert.deepEqual(await callsOf(page, 'previewReview'), [[[7], [], []]]);
    assert.equal(await copyButton(page).textContent(), 'Copia negli appunti');
    assert.equal(await copyButton(page).isDisabled(), false);
    assert.equal(await page.textContent('.areas-summary'), '1 visibile · 1 coperta');
    assert.equal(await page.getAttribute('#marker-doubtful-0', 'class'), 'marker doubtful covered');
    assert.equal(await page.getAttribute('#doubtful-toggle-0', 'aria-pressed'), 'true');

    // The list's toggle undoes it: the service's own image, already on the clipboard.
    await page.click('#doubtful-toggle-0');
    assert.equal(await imageSrc(page), IMAGE);
    assert.equal((await callsOf(page, 'previewReview')).length, 1);
    assert.equal(await copyButton(page).textContent(), 'Già negli appunti');
    assert.equal(await copyButton(page).isDisabled(), true);

    await page.getByRole('button', { name: 'Copri tutte' }).click();
    await page.getByRole('button', { name: 'Mostra tutte' }).click();
    assert.deepEqual((await callsOf(page, 'previewReview')).slice(1), [[[3, 7], [], []]]);
    await page.context().close();
  });

  test('doubtful areas that the service covered stay covered and are never sent', async () => {
    const page = await openReview(browser, server, reviewReply({ areas_visible: false }));
    const state = await page.evaluate(() => ({
      markers: [...document.querySelectorAll('.marker.doubtful')].map((m) => [m.className, m.disabled]),
      background: getComputedStyle(document.querySelector('.marker.doubtful')).backgroundColor,
      toggles: document.querySelectorAll('[id^="doubtful-toggle"]').length,
      bulk: [...document.querySelectorAll('.review-tools button')].filter((b) => !b.hidden).map((b) => b.textContent),
      callout: document.querySelector('.callout').textContent,
    }));
    assert.deepEqual(state, {
      markers: [
        ['marker doubtful covered', true],
        ['marker doubtful covered', true],
      ],
      background: 'rgb(0, 0, 0)',
      toggles: 0,
      bulk: ['Disegna un’area da coprire', 'Aggiungi area'],
      callout: 'Le aree incerte sono state coperte per sicurezza.',
    });
    await page.getByRole('button', { name: 'Aggiungi area' }).click();
    await settle(page);
    assert.deepEqual(await callsOf(page, 'previewReview'), [[[], [[0.35, 0.42, 0.65, 0.52]], []]]);
    assert.equal(await page.textContent('.areas-summary'), '0 visibili · 3 coperte');
    await saveScreenshot(page, 'review-covered-by-service');
    await page.context().close();
  });

  test('revealing a confirmed area asks first; covering it again does not', async () => {
    const page = await openReview(browser, server, reviewReply());
    const dialog = page.getByRole('alertdialog');
    assert.equal(await dialog.isVisible(), false);
    await page.getByRole('button', { name: 'PERSON: Coperta' }).click();
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.textContent(), 'Mostrare quest’area può esporre dati personali. Continuare?AnnullaMostra area');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Annulla');
    await saveScreenshot(page, 'review-confirm');
    await page.getByRole('button', { name: 'Annulla' }).click();
    assert.equal(await dialog.isVisible(), false);
    await settle(page);
    assert.deepEqual(await callsOf(page, 'previewReview'), []);

    await page.click('#confirmed-toggle-1');
    await page.getByRole('button', { name: 'Mostra area' }).click();
    await page.click('#confirmed-toggle-0');
    await page.getByRole('button', { name: 'Mostra area' }).click();
    await settle(page);
    // Sent in the order revealed.
    assert.deepEqual((await callsOf(page, 'previewReview')).at(-1), [[], [], ['p0', 'p1']]);
    assert.equal(await page.getAttribute('#marker-confirmed-0', 'class'), 'marker confirmed shown');
    assert.equal(await page.textContent('#confirmed-toggle-0'), 'Copri');
    assert.equal(await page.getAttribute('#confirmed-toggle-0', 'aria-pressed'), 'false');

    await page.getByRole('button', { name: 'PERSON: Visibile' }).click();
    assert.equal(await dialog.isVisible(), false);
    await settle(page);
    assert.deepEqual((await callsOf(page, 'previewReview')).at(-1), [[], [], ['p0']]);
    await page.context().close();
  });

  test('draw mode turns a mouse drag into a user area; a tiny drag adds nothing', async () => {
    const page = await openReview(browser, server, reviewReply());
    const drawToggle = page.locator('.draw-toggle');
    assert.equal(await drawToggle.getAttribute('aria-pressed'), 'false');
    await drawToggle.click();
    assert.equal(await drawToggle.textContent(), 'Fine disegno');
    assert.equal(await drawToggle.getAttribute('aria-pressed'), 'true');
    const frame = await page.locator('.review-frame').boundingBox();
    const at = (x, y) => [frame.x + frame.width * x, frame.y + frame.height * y];

    // Starts over a doubtful marker: in draw mode the markers let the drag through.
    await page.mouse.move(...at(0.2, 0.15));
    await page.mouse.down();
    await page.mouse.move(...at(0.3, 0.3), { steps: 4 });
    await page.mouse.move(...at(0.5, 0.6), { steps: 4 });
    await page.mouse.up();
    await settle(page);
    const [drawn] = (await lastDrawn(page)) ?? [];
    assert.ok(drawn, 'one user area was sent');
    const expected = [0.2, 0.15, 0.5, 0.6];
    drawn.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 0.004, `${drawn}`));
    assert.equal(await page.locator('.marker.user').count(), 1);
    assert.equal(await page.locator('.marker.doubtful.covered').count(), 0);

    // A drag that ends beyond the frame is clamped to its edge.
    await page.mouse.move(...at(0.7, 0.2));
    await page.mouse.down();
    await page.mouse.move(frame.x + frame.width + 40, frame.y + frame.height + 40, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    assert.deepEqual((await lastDrawn(page))[1].slice(2), [1, 1]);

    const before = (await callsOf(page, 'previewReview')).length;
    await page.mouse.move(...at(0.6, 0.6));
    await page.mouse.down();
    await page.mouse.move(...at(0.6, 0.9), { steps: 2 });
    await page.mouse.up();
    assert.equal(await page.locator('.marker.user').count(), 2);
    assert.equal((await callsOf(page, 'previewReview')).length, before);
    await saveScreenshot(page, 'review-drawing');

    // Outside draw mode a click on a marker toggles it again.
    await drawToggle.click();
    await page.mouse.click(...at(0.62, 0.62));
    assert.equal(await page.getAttribute('#marker-doubtful-1', 'class'), 'marker doubtful covered');
    await page.context().close();
  });

  test('arrow keys move and resize the focused user area within the image', async () => {
    const page = await openReview(browser, server, reviewReply());
    await page.getByRole('button', { name: 'Aggiungi area' }).click();
    const marker = page.locator('#marker-user-0');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'marker-user-0');
    assert.equal(
      await marker.getAttribute('aria-label'),
      'Area aggiunta 1 (frecce: sposta, Maiusc+frecce: ridimensiona, Canc: rimuovi)',
    );
    const area = async () => (await lastDrawn(page))[0];
    const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) < 1e-9);

    await page.keyboard.press('ArrowRight');
    await settle(page);
    assert.ok(near(await area(), [0.36, 0.42, 0.66, 0.52]), String(await area()));
    for (let i = 0; i < 40; i += 1) await page.keyboard.press('ArrowRight');
    await settle(page);
    assert.ok(near(await area(), [0.7, 0.42, 1, 0.52]), String(await area()));
    const sent = (await callsOf(page, 'previewReview')).length;
    await page.keyboard.press('ArrowRight');
    await settle(page);
    assert.ok(near(await area(), [0.7, 0.42, 1, 0.52]));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'marker-user-0');
    assert.equal((await callsOf(page, 'previewReview')).length, sent + 1);

    for (let i = 0; i < 45; i += 1) await page.keyboard.press('Shift+ArrowLeft');
    await settle(page);
    const thin = await area();
    assert.ok(thin[2] - thin[0] >= 0.01 && thin[2] - thin[0] < 0.0101, String(thin));
    await page.keyboard.press('Shift+ArrowDown');
    await settle(page);
    assert.ok(near((await area()).slice(1), [0.42, thin[2], 0.53]), String(await area()));
    for (let i = 0; i < 60; i += 1) await page.keyboard.press('ArrowUp');
    await settle(page);
    assert.equal((await area())[1], 0);
    await saveScreenshot(page, 'review-keyboard');

    // Delete removes the focused area; the focus goes to the one now at its place, else the last.
    await page.getByRole('button', { name: 'Aggiungi area' }).click();
    await page.getByRole('button', { name: 'Aggiungi area' }).click();
    await page.focus('#marker-user-1');
    await page.keyboard.press('Delete');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'marker-user-1');
    await page.keyboard.press('Backspace');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'marker-user-0');
    await page.keyboard.press('Delete');
    assert.equal(await page.locator('.marker.user').count(), 0);
    assert.equal(await page.locator('.user-section').textContent(), '');
    await page.context().close();
  });

  test('the 201st user area is refused, whether added or drawn', async () => {
    const page = await openReview(browser, server, reviewReply({ areas: [], review_count: 0 }));
    await page.evaluate(() => {
      const add = [...document.querySelectorAll('.review-tools button')].find((b) => b.textContent === 'Aggiungi area');
      for (let i = 0; i < 201; i += 1) add.click();
    });
    assert.equal(await page.locator('.marker.user').count(), 200);
    assert.equal(await page.textContent('.user-section h2'), 'Aree aggiunte da te (200)');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'marker-user-199');
    await page.locator('.draw-toggle').click();
    const frame = await page.locator('.review-frame').boundingBox();
    await page.mouse.move(frame.x + 10, frame.y + 10);
    await page.mouse.down();
    await page.mouse.move(frame.x + 100, frame.y + 100, { steps: 3 });
    await page.mouse.up();
    await settle(page);
    assert.equal(await page.locator('.marker.user').count(), 200);
    assert.equal((await lastDrawn(page)).length, 200);
    // The list lines remove areas too.
    await page.click('#user-remove-0');
    assert.equal(await page.locator('.marker.user').count(), 199);
    await page.context().close();
  });

  test('only the latest preview of the current review is shown', async () => {
    const page = await openReview(browser, server, reviewReply(), { hold: ['previewReview'] });
    await page.click('#marker-doubtful-0');
    await page.click('#marker-doubtful-1');
    await settle(page);
    // The newer request answers first; the older answer arrives last and is dropped.
    await page.evaluate((url) => window.__bridgeControl.held.previewReview.pop()({ value: url }), PREVIEW_B);
    await page.waitForFunction((src) => document.querySelector('.review-image').src === src, PREVIEW_B);
    await release(page, 'previewReview', { value: PREVIEW_A });
    await settle(page);
    assert.equal(await imageSrc(page), PREVIEW_B);

    // A stale failure is dropped too; the latest one is reported and keeps the image.
    await page.click('#marker-doubtful-0');
    await page.getByRole('button', { name: 'Aggiungi area' }).click();
    await settle(page);
    await page.evaluate(() =>
      window.__bridgeControl.held.previewReview.pop()({ error: { code: 'unsafe', detail: 'user_area' } }),
    );
    await release(page, 'previewReview', { error: { code: 'timeout', detail: null } });
    await settle(page);
    assert.equal(
      await statusText(page),
      'La protezione non è stata confermata: per sicurezza gli appunti non sono stati modificati.',
    );
    assert.equal(await imageSrc(page), PREVIEW_B);

    // A new review arrives while a preview of the old one is in flight.
    await page.click('#marker-doubtful-0');
    const second = documentImage(480, 360, [235, 240, 255]);
    await page.evaluate((image) => {
      window.__bridgeControl.review = { ...window.__bridgeControl.review, image, source_name: 'scan.png' };
    }, second);
    await emitEvent(page, 'review');
    await page.waitForSelector('text=Protetta da scan.png: copiala o salvala accanto all’originale.');
    await release(page, 'previewReview', { value: PREVIEW_A });
    await settle(page);
    assert.equal(await imageSrc(page), second);
    assert.equal(await page.locator('.marker.doubtful.covered').count(), 0);
    assert.equal(await statusText(page), '');
    await page.context().close();
  });

  test('copy and save report in the status line', async () => {
    const review = reviewReply({ source_name: 'foto <b>1</b>.png' });
    const page = await openReview(browser, server, review, { hold: ['copyReview'] });
    assert.equal(
      await page.textContent('.review-lead'),
      'Protetta da foto <b>1</b>.png: copiala o salvala accanto all’originale.',
    );
    assert.deepEqual(await page.locator('.review-footer button').allTextContents(), [
      'Nuovo screenshot',
      'Chiudi',
      'Salva accanto all’originale',
      'Copia negli appunti',
    ]);
    await copyButton(page).click();
    assert.equal(await copyButton(page).textContent(), 'Copio…');
    assert.equal(await copyButton(page).isDisabled(), true);
    await release(page, 'copyReview', { value: null });
    await page.waitForFunction(() => document.querySelector('.review-footer .primary').textContent === 'Già negli appunti');
    assert.equal(await copyButton(page).isDisabled(), true);
    assert.equal(await statusText(page), 'Copiato negli appunti, con 2 aree incerte visibili.');
    assert.deepEqual(await callsOf(page, 'copyReview'), [[[], [], []]]);
    await saveScreenshot(page, 'review-file-copied');

    await page.click('#marker-doubtful-1');
    await copyButton(page).click();
    await release(page, 'copyReview', { error: { code: 'clipboard_unavailable', detail: null } });
    await page.waitForFunction(() => document.querySelector('.review-footer .primary').textContent === 'Copia negli appunti');
    assert.equal(await statusText(page), 'Appunti non accessibili in questo momento.');
    await copyButton(page).click();
    await release(page, 'copyReview', { value: null });
    await page.waitForFunction(() => document.querySelector('.review-status').textContent.startsWith('Copiato'));
    assert.equal(await statusText(page), 'Copiato negli appunti, con 1 area incerta visibile.');

    await setReply(page, 'saveReview', [
      { value: 'foto <b>1</b>-protetto.png' },
      { error: { code: 'capture_failed', detail: 'write' } },
    ]);
    const save = page.getByRole('button', { name: 'Salva accanto all’originale' });
    await save.click();
    await page.waitForFunction(() => document.querySelector('.review-status').textContent.startsWith('Salvata'));
    assert.equal(await statusText(page), 'Salvata come foto <b>1</b>-protetto.png.');
    assert.equal(await copyButton(page).textContent(), 'Già negli appunti');
    await save.click();
    await page.waitForFunction(() => document.querySelector('.review-status').textContent === 'Screenshot non riuscito.');
    assert.deepEqual(await callsOf(page, 'saveReview'), [
      [[3], [], []],
      [[3], [], []],
    ]);

    await setReply(page, 'closeWindow', { error: 'not allowed' });
    await page.getByRole('button', { name: 'Chiudi', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.review-status').textContent.startsWith('Impossibile'));
    assert.equal(
      await statusText(page),
      'Impossibile chiudere la finestra. Riprova o usa il controllo della finestra.',
    );
    assert.deepEqual(await callsOf(page, 'closeWindow'), [['review']]);
    await page.getByRole('button', { name: 'Nuovo screenshot' }).click();
    await settle(page);
    assert.deepEqual(await callsOf(page, 'runAction'), [['screenshot']]);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  test('no review, an empty review, and a tall image keep the footer at the bottom', async () => {
    let page = await openReview(browser, server, null);
    await settle(page);
    assert.equal(await page.textContent('#app'), 'Nessuna immagine da mostrare.');
    assert.equal(await page.locator('main p').count(), 1);
    await page.context().close();

    page = await openReview(
      browser,
      server,
      reviewReply({
        entity_count: 0,
        review_count: 0,
        type_counts: {},
        areas: [],
        protected_areas: [],
        image: documentImage(300, 900),
      }),
    );
    const layout = await page.evaluate(() => ({
      chips: [...document.querySelectorAll('.chip')].map((c) => c.textContent),
      summary: document.querySelector('.review-summary').textContent,
      sections: document.querySelectorAll('.review-heading').length,
      callouts: document.querySelectorAll('.callout').length,
      bulk: [...document.querySelectorAll('.review-tools button')].filter((b) => !b.hidden).length,
      picture: document.querySelector('.review-picture').getBoundingClientRect().height,
      pictureScrolls: document.querySelector('.review-picture').scrollHeight > document.querySelector('.review-picture').clientHeight,
      footerBottom: document.querySelector('.review-footer').getBoundingClientRect().bottom,
      pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      height: window.innerHeight,
    }));
    assert.deepEqual(layout.chips, ['0 dati rilevati']);
    assert.equal(layout.summary, 'Nessun dato personale trovato: l’immagine è invariata.');
    assert.equal(layout.sections, 0);
    assert.equal(layout.callouts, 0);
    assert.equal(layout.bulk, 2);
    assert.ok(layout.picture <= layout.height * 0.46 + 0.5, `picture ${layout.picture}`);
    assert.equal(layout.pictureScrolls, true);
    assert.equal(layout.footerBottom, layout.height);
    assert.equal(layout.pageScrolls, false);
    await saveScreenshot(page, 'review-empty-tall');
    await page.context().close();

    // The window's smallest size, with every section present.
    page = await openReview(browser, server, reviewReply({ source_name: 'scansione-contratto.png' }), {
      colorScheme: 'dark',
    });
    await page.setViewportSize({ width: 560, height: 480 });
    await page.getByRole('button', { name: 'Aggiungi area' }).click();
    const small = await page.evaluate(() => ({
      footerBottom: document.querySelector('.review-footer').getBoundingClientRect().bottom,
      footerButtonsFit: [...document.querySelectorAll('.review-footer button')].every(
        (b) => b.getBoundingClientRect().right <= window.innerWidth,
      ),
      picture: document.querySelector('.review-picture').getBoundingClientRect().height,
      pageScrollsSideways: document.scrollingElement.scrollWidth > window.innerWidth,
    }));
    assert.equal(small.footerBottom, 480);
    assert.equal(small.footerButtonsFit, true);
    assert.ok(small.picture <= 480 * 0.46 + 0.5, `picture ${small.picture}`);
    assert.equal(small.pageScrollsSideways, false);
    await saveScreenshot(page, 'review-smallest-dark');
    await page.context().close();
  });
});
