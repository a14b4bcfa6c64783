// The owner after some trade: the income statement and the balance sheet reached from the
// navigation, the reconciliation with the ledger all zero, the balancing line moved into
// retained earnings and back through the page's own forms, and the balance sheet printed to
// PDF in Chromium (the figures, none of the page chrome) and screenshotted at both widths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { serverAndBrowser, repoRoot } from '../lib/harness.mjs';
import { buildShop, call } from '../lib/shop.mjs';
import { PHONE, DESKTOP } from '../lib/a11y.mjs';

const shared = serverAndBrowser();
const shots = process.env.QM_SCREENSHOTS || join(repoRoot, 'build', 'e2e-screenshots');

const figure = async (page, selector) => (await page.locator(selector).first().textContent()).trim();
const lineValue = (page, key) => figure(page, `tr[data-line="${key}"] td.num`);

// Posts the form inside a <details> after opening it, and waits for the page it leads to.
async function confirm(page, details, url) {
  await page.locator(`[data-role=${details}] > summary`).click();
  await Promise.all([
    page.waitForURL(url),
    page.locator(`[data-role=${details}] button[type=submit]`).click(),
  ]);
}

test('the owner reads the statements, moves the balancing line and back, and prints', async () => {
  mkdirSync(shots, { recursive: true });
  const u = shared.server.url;
  const context = await shared.browser.newContext({ locale: 'en-US', viewport: DESKTOP });
  const page = await context.newPage();
  try {
    const ids = await buildShop(page, u);
    // An expense, so the income statement has a row below the gross profit.
    const spent = await call(page, 'POST', '/expenses/save',
      { coa_code: '6200', account_id: String(ids.cash), amount_tmt: '30', notes: 'Rent' }, { form: true });
    assert.ok(spent.status < 400, JSON.stringify(spent.body));
    await call(page, 'POST', '/settings/ccy', { ccy: 'TMT' }, { form: true });

    // From the reports section to the income statement of this month.
    await page.goto(u + '/reports');
    await Promise.all([page.waitForURL('**/reports/pl'), page.click('a.page-card[href="/reports/pl"]')]);
    // Two teas sold at 25 that cost 12.50 each, the rent of 30.
    assert.equal(await figure(page, '[data-role=rev]'), '50.00');
    assert.equal(await figure(page, '[data-role=cogs]'), '25.00');
    assert.equal(await figure(page, '[data-role=gp]'), '25.00');
    assert.equal(await figure(page, 'tr[data-coa="6200"] [data-role=expense]'), '30.00');
    assert.equal(await figure(page, '[data-role=net]'), '-5.00');
    await page.screenshot({ path: join(shots, 'reports-pl-1280.png'), fullPage: true });

    // The balance sheet: the subledgers agree with the ledger, row by row.
    await page.goto(u + '/reports');
    await Promise.all([page.waitForURL('**/reports/balance-sheet'), page.click('a.page-card[href="/reports/balance-sheet"]')]);
    await page.waitForSelector('[data-role=recon][data-reconciled=yes] [data-role=recon-ok]');
    const deltas = await page.locator('[data-role=recon-rows] tr:not([data-coa="9999"]) [data-role=delta]').allTextContents();
    assert.equal(deltas.length, 7);
    for (const delta of deltas) assert.equal(delta.trim(), '0.00');
    // The float lies in suspense, said beside the rows.
    assert.equal(await figure(page, '[data-role=recon-rows] tr[data-coa="9999"] [data-role=delta]'), '500.00');
    await page.waitForSelector('[data-role=suspense-note]');
    assert.equal(await figure(page, '[data-role=assets-total]'), await figure(page, '[data-role=liab-eq-total]'));
    // The float put into the till is explained by no document: it is the balancing line.
    const line = await lineValue(page, 'bs.opening_adj');
    assert.notEqual(line, '0.00');
    const retained = Number((await lineValue(page, 'bs.retained')).replace(/,/g, ''));

    await confirm(page, 'reclassify-confirm', '**/reports/balance-sheet?reclassify=ok');
    await page.waitForSelector('[data-role=reclassify-notice]');
    assert.equal(await lineValue(page, 'bs.opening_adj'), '0.00');
    const moved = Number(line.replace(/,/g, ''));
    assert.equal(Number((await lineValue(page, 'bs.retained')).replace(/,/g, '')).toFixed(2), (retained + moved).toFixed(2));
    assert.equal(await figure(page, '[data-role=prior-adj]'), line);
    await page.waitForSelector('[data-role=recon][data-reconciled=yes]');
    assert.equal(await page.locator('[data-role=reclassify-confirm]').count(), 0);

    await confirm(page, 'reverse-confirm', '**/reports/balance-sheet?reclassify=reversed');
    await page.waitForSelector('[data-role=reclassify-notice]');
    assert.equal(await lineValue(page, 'bs.opening_adj'), line);
    assert.equal(await figure(page, '[data-role=prior-adj]'), '0.00');

    // Printed: the sheet and its reconciliation, without the page's chrome and forms.
    await page.goto(u + '/reports/balance-sheet');
    await page.emulateMedia({ media: 'print' });
    const pdf = join(shots, 'balance-sheet.pdf');
    await page.pdf({ path: pdf, format: 'A4', printBackground: true });
    await page.emulateMedia({ media: 'screen' });
    const words = execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
    for (const want of ['Balance sheet', 'Total assets', 'Total liabilities and equity', 'Prior-period equity adjustment',
      'Reconciliation with the general ledger', 'Subledgers agree with the general ledger.']) {
      assert.ok(words.includes(want), `the printed balance sheet shows "${want}":\n${words}`);
    }
    for (const chrome of ['Sign out', 'Apply', 'Print', 'Move into retained earnings']) {
      assert.ok(!words.includes(chrome), `the printed balance sheet leaves out "${chrome}"`);
    }
    execFileSync('pdftoppm', ['-png', '-r', '80', '-f', '1', '-singlefile', pdf, join(shots, 'balance-sheet-print')]);

    for (const [name, size] of [['360', PHONE], ['1280', DESKTOP]]) {
      await page.setViewportSize(size);
      for (const path of ['/reports/pl', '/reports/balance-sheet']) {
        const res = await page.goto(u + path);
        assert.equal(res.status(), 200, path);
        await page.screenshot({ path: join(shots, `${path.slice(9)}-${name}.png`), fullPage: true });
      }
    }
  } finally {
    await context.close();
  }
});
