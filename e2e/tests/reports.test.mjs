// The back office after some trade: the reports section reached from the navigation, the
// receivables ageing with its customer, the customer's statement opened from it and printed
// to PDF in Chromium (the shop's name and logo, the balances, none of the page chrome), and
// every report page at a phone's width and a desktop's, screenshotted for a person to look at.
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

// A small logo drawn in the page, uploaded through the company form's own post.
async function uploadLogo(page, u) {
  const png = await page.evaluate(() => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 600, height: 200 });
    const g = canvas.getContext('2d');
    g.fillStyle = '#0b6e4f'; g.fillRect(0, 0, 600, 200);
    g.fillStyle = '#ffffff'; g.font = 'bold 100px sans-serif'; g.fillText('Kofe', 40, 140);
    return canvas.toDataURL('image/png').split(',')[1];
  });
  await page.goto(u + '/settings/company');
  const upload = page.locator('form[action="/settings/company/logo"]');
  await upload.locator('input[type=file]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
  await Promise.all([page.waitForURL('**/settings/company'), upload.locator('button[type=submit]').click()]);
}

test('the owner reads who owes what and prints a customer\'s statement', async () => {
  mkdirSync(shots, { recursive: true });
  const u = shared.server.url;
  const context = await shared.browser.newContext({ locale: 'en-US', viewport: DESKTOP });
  const page = await context.newPage();
  try {
    const ids = await buildShop(page, u);
    await uploadLogo(page, u);
    // Another sale on credit, so the customer owes 15 + 60 less the 40 paid ahead.
    const sold = await call(page, 'POST', '/sales/create', {
      customer_id: ids.customer, lines: [{ item_id: ids.tea, qty: 1, unit_price: 60 }], payments: [{ method: 'credit', amount: 60 }],
    });
    assert.equal(sold.status, 200, JSON.stringify(sold.body));
    // Amounts in the base currency, as the owner chose.
    await call(page, 'POST', '/settings/ccy', { ccy: 'TMT' }, { form: true });

    // From the top bar to the reports section, and from it to the ageing.
    await page.goto(u + '/dashboard');
    await Promise.all([page.waitForURL('**/reports'), page.click('a[href="/reports"]')]);
    await Promise.all([page.waitForURL('**/reports/aged'), page.click('a.page-card[href="/reports/aged"]')]);
    const row = page.locator('table[data-role=aged] tr', { hasText: 'Merdan' });
    assert.equal((await row.locator('[data-role=total]').textContent()).trim(), '35.00');

    // The statement from the ageing, then printed.
    await Promise.all([page.waitForURL(/\/parties\/\d+\/statement$/), row.locator('a').first().click()]);
    assert.equal((await page.locator('[data-role=closing]').textContent()).trim(), '35.00');
    assert.equal((await page.locator('[data-role=opening]').textContent()).trim(), '0.00');
    await page.waitForFunction(() => { const i = document.querySelector('.statement-logo'); return i && i.complete && i.naturalWidth > 0; });
    await page.emulateMedia({ media: 'print' });
    const pdf = join(shots, 'statement.pdf');
    await page.pdf({ path: pdf, format: 'A4', printBackground: true });
    await page.emulateMedia({ media: 'screen' });
    const words = execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
    for (const want of ['Kofe Öý', 'Statement of account', 'Merdan', 'Opening balance', 'Closing balance', '35.00']) {
      assert.ok(words.includes(want), `the printed statement shows "${want}":\n${words}`);
    }
    for (const chrome of ['Sign out', 'Apply', 'Print']) {
      assert.ok(!words.includes(chrome), `the printed statement leaves out "${chrome}"`);
    }
    assert.match(execFileSync('pdfinfo', [pdf]).toString(), /Pages:\s+1\n/);
    execFileSync('pdftoppm', ['-png', '-r', '80', '-singlefile', pdf, join(shots, 'statement-print')]);

    // Every report page at both widths, for a person to look at.
    const pages = ['/reports', '/reports/sales', '/reports/profitability', '/reports/aged', '/reports/aged?kind=AP',
      '/reports/collections', '/reports/expenses', '/reports/gl', '/parties/' + ids.customer + '/statement'];
    for (const [name, size] of [['360', PHONE], ['1280', DESKTOP]]) {
      await page.setViewportSize(size);
      for (const path of pages) {
        const res = await page.goto(u + path);
        assert.equal(res.status(), 200, path);
        const file = path.replace(/^\//, '').replace(/[/?=&]/g, '-');
        await page.screenshot({ path: join(shots, `${file}-${name}.png`), fullPage: true });
      }
    }
  } finally {
    await context.close();
  }
});
