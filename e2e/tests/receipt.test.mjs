// The receipt as a till printer gets it: 80 mm and 58 mm rolls rendered to PDF (one page as
// long as the receipt, no margins) and looked at as pictures; the shop's name, address and
// phone, the time, the table, the cashier, the lines with options and notes, the tenders by
// name and the change. Then a manager's corrections from the receipt page: the till void
// with its reason and control-log row, a refund of a sale of the day before, and a void of
// another sale of the walk-in customer after that refund. Last, the till with printing after
// each sale switched on: a refused tip in the cashier's words, then the receipt printed in
// a frame.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, repoRoot, serverBinary, text, call } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const shots = process.env.QM_SCREENSHOTS || join(repoRoot, 'build', 'e2e-screenshots');

async function ok(page, method, path, body) {
  const r = await call(page, method, path, body);
  assert.equal(r.status, 200, `${path}: ${JSON.stringify(r.data)}`);
  return r.data;
}

const sql = (dataDir, query) => execFileSync('sqlite3', [join(dataDir, 'quillmar.db'), query]).toString().trim();

test('receipts print on 80 and 58 mm rolls; voids and refunds from the receipt keep their reasons', async () => {
  const server = await startServer();
  const u = server.url;
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  try {
    await page.goto(u + '/setup');
    await page.fill('input[name=company]', 'Kafe Ýyldyz');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'secret-1');
    await page.fill('input[name=currency]', 'tmt');
    await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);
    await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);

    // The shop's address and phone, and the receipts' roll, from the company settings.
    await page.goto(u + '/settings/company');
    await page.fill('input[name=shop_address]', 'Magtymguly şaýoly 12');
    await page.fill('input[name=shop_phone1]', '+993 12 345678');
    assert.equal(await page.locator('select[name=receipt_paper]').inputValue(), '80');
    await page.check('input[name=receipt_auto_print]');
    await Promise.all([page.waitForURL('**/settings/company'), page.click('form[data-role=company-form] button[type=submit]')]);
    assert.equal(await page.isChecked('input[name=receipt_auto_print]'), true);
    // A logo: a picture of a star drawn by the browser itself.
    const logo = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 240; c.height = 120;
      const g = c.getContext('2d');
      g.fillStyle = '#fff'; g.fillRect(0, 0, 240, 120);
      g.fillStyle = '#1b5739'; g.font = 'bold 64px sans-serif'; g.fillText('★ KÝ', 20, 85);
      return c.toDataURL('image/png').split(',')[1];
    });
    await page.setInputFiles('form[action="/settings/company/logo"] input[type=file]',
      { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(logo, 'base64') });
    await Promise.all([page.waitForURL('**/settings/company'), page.click('form[action="/settings/company/logo"] button[type=submit]')]);
    await page.waitForSelector('img[data-role=logo-print]');

    const menu = await ok(page, 'GET', '/fnb/menu');
    const byName = (name) => menu.items.find((i) => i.name === name);
    const water = byName('Still Water');
    const croissant = byName('Butter Croissant');
    const cash = Number(sql(server.dataDir, "SELECT id FROM account WHERE code = 'CASH'"));

    await ok(page, 'POST', '/fnb/day/open', { opening_float: 100 });
    const table = await ok(page, 'POST', '/fnb/tables', { label: '7', seats: 4 });
    // A sale of a table: a water with a note and a croissant, cash with a tip, 100 handed over.
    async function sale(lines, tableId) {
      const check = await ok(page, 'POST', '/fnb/checks', tableId ? { order_type: 'dine_in', table_id: tableId } : {});
      let total = 0;
      for (const [item, note] of lines) {
        await ok(page, 'POST', `/fnb/checks/${check.check_id}/lines`, { item_id: item.id, qty: 1, notes: note });
        total += item.retail_tmt;
      }
      return ok(page, 'POST', `/fnb/checks/${check.check_id}/close`, {
        payments: [{ method: 'cash', amount: total, account_id: cash }, { method: 'tip', amount: 5, account_id: cash }],
        cash_received: 100,
      });
    }
    const first = await sale([[water, 'no ice'], [croissant, null]], table.table_id);

    await page.goto(u + first.receipt_url);
    await page.waitForFunction(() => { const i = document.querySelector('.receipt-logo'); return i && i.complete && i.naturalWidth > 0; });
    const paper = page.locator('[data-role=receipt-paper]');
    const head = await paper.textContent();
    for (const want of ['Kafe Ýyldyz', 'Magtymguly şaýoly 12', '+993 12 345678', first.doc_no, 'Still Water', 'no ice', 'Butter Croissant'])
      assert.ok(head.includes(want), `the receipt shows ${want}`);
    assert.equal((await page.textContent('[data-role=table]')).trim(), '7');
    assert.match((await page.textContent('[data-role=when]')).trim(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    const tenders = await page.locator('[data-role=tender]').allTextContents();
    assert.deepEqual(tenders.map((s) => s.trim()), [text('till.cash', 'en'), text('till.tip', 'en')]);
    const change = 100 - (water.retail_tmt + croissant.retail_tmt) - 5;
    assert.equal((await page.textContent('[data-role=change]')).trim(), change.toFixed(2));
    assert.doesNotMatch(head, /\bcash\b|\btip\b|WALK-IN/);
    await auditPage(page, 'receipt');
    mkdirSync(shots, { recursive: true });
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 800 });
      await page.screenshot({ path: join(shots, `receipt-screen-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1280, height: 800 });

    // Both rolls as the printer gets them: one page of the roll's width, no margins.
    for (const width of ['80', '58']) {
      await page.goto(u + first.receipt_url + '?paper=' + width);
      await page.waitForFunction(() => { const i = document.querySelector('.receipt-logo'); return i && i.complete && i.naturalWidth > 0; });
      await page.emulateMedia({ media: 'print' });
      const pdf = join(shots, `receipt-${width}mm.pdf`);
      await page.pdf({ path: pdf, preferCSSPageSize: true, printBackground: true });
      const info = execFileSync('pdfinfo', [pdf]).toString();
      assert.match(info, /Pages:\s+1\n/, `${width} mm: one page`);
      const [, w, h] = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/);
      assert.ok(Math.abs(Number(w) / 72 * 25.4 - Number(width)) < 0.5, `${width} mm wide, got ${w} pt`);
      assert.ok(Number(h) > Number(w), `${width} mm: as long as the receipt`);
      execFileSync('pdftoppm', ['-png', '-r', '150', '-singlefile', pdf, join(shots, `receipt-${width}mm`)]);
      await page.emulateMedia({ media: 'screen' });
    }

    // A sale of this session is voided from its receipt, with a reason and its control row.
    const second = await sale([[water, null]]);
    await page.goto(u + second.receipt_url);
    const voidBox = page.locator('details[data-role=void]');
    assert.equal(await page.locator('details[data-role=refund]').count(), 0);
    await voidBox.locator('summary').click();
    await auditPage(page, 'receipt void');
    await page.screenshot({ path: join(shots, 'receipt-void-360.png'), fullPage: true });
    // No reason picked: the server's refusal, in the cashier's words.
    await voidBox.locator('button[type=submit]').click();
    await voidBox.locator('[data-role=form-error]').waitFor({ state: 'visible' });
    assert.equal(await voidBox.locator('[data-role=form-error]').textContent(), text('till.err.void_reason_required', 'en'));
    await voidBox.locator('input[name=reason]').first().check();
    await Promise.all([page.waitForNavigation(), voidBox.locator('button[type=submit]').click()]);
    await page.waitForSelector('[data-role=reversed]');
    assert.equal(sql(server.dataDir, `SELECT action || '|' || target_table || '|' || reason_code FROM void_comp_log WHERE target_id = ${second.sale_id}`),
      `void|sale|${text('till.reason_wrong_item', 'en')}`);

    // The next day the first sale is refunded line by line from its receipt...
    await ok(page, 'POST', '/fnb/day/close', { counted_cash: 100 + water.retail_tmt + croissant.retail_tmt + 5 });
    await ok(page, 'POST', '/fnb/day/open', { opening_float: 100 });
    await page.goto(u + first.receipt_url);
    assert.equal(await page.locator('details[data-role=void]').count(), 0);
    const refundBox = page.locator('details[data-role=refund]');
    await refundBox.locator('summary').click();
    await refundBox.locator('label', { hasText: 'Butter Croissant' }).locator('input').check();
    await refundBox.locator('input[name=reason]').last().check();
    await refundBox.locator('input[name=reason_text]').fill('stale');
    await Promise.all([page.waitForNavigation(), refundBox.locator('button[type=submit]').click()]);
    await page.locator('details[data-role=refund] summary').click();
    assert.equal(await page.locator('details[data-role=refund] label', { hasText: 'Butter Croissant' }).locator('input').isDisabled(), true);
    assert.equal(sql(server.dataDir, `SELECT action || '|' || reason_code FROM void_comp_log WHERE action = 'refund'`), 'refund|stale');

    // ...and a walk-in sale of the new day is still voided from its receipt.
    const third = await sale([[croissant, null]]);
    await page.goto(u + third.receipt_url);
    await page.locator('details[data-role=void] summary').click();
    await page.locator('details[data-role=void] input[name=reason]').first().check();
    await Promise.all([page.waitForNavigation(), page.locator('details[data-role=void] button[type=submit]').click()]);
    await page.waitForSelector('[data-role=reversed]');
    // At the till, with printing after each sale switched on: a tip of 0 is the server's
    // refusal in the cashier's words; the sale then prints its receipt in a frame.
    await page.goto(u + '/fnb/till');
    await page.waitForSelector('#till[data-ready="1"]');
    await page.click('[data-role=new-takeaway]');
    await page.fill('[data-role=search]', 'Still Water');
    await page.locator('.till-tile', { has: page.locator('.till-tile-name', { hasText: /^Still Water$/ }) }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-role=lines] li[data-line-id]').length === 1 &&
      !document.querySelector('[data-role=lines] li[data-pending]'));
    await page.click('[data-role=pay-btn]');
    const sheet = page.locator('dialog[data-role=pay-dialog]');
    await sheet.waitFor({ state: 'visible' });
    await sheet.locator('[data-role=tip]').fill('0');
    await sheet.locator('[data-role=pay-confirm]').click();
    await sheet.locator('[data-role=pay-error]').waitFor({ state: 'visible' });
    assert.equal(await sheet.locator('[data-role=pay-error]').textContent(), text('till.err.bad_tip', 'en'));
    await sheet.locator('[data-role=tip]').fill('');
    await sheet.locator('[data-role=pay-confirm]').click();
    await page.locator('[data-role=done]').waitFor({ state: 'visible' });
    const frame = page.locator('iframe[data-role=receipt-print]');
    await frame.waitFor({ state: 'attached' });
    assert.match(await frame.getAttribute('src'), /^\/receipt\/\d+\?print=1$/);
    await page.frameLocator('iframe[data-role=receipt-print]').locator('[data-role=receipt][data-print-now="1"]').waitFor({ state: 'attached' });

    // The refunded sale itself can no longer be voided, and the books stay sound.
    assert.equal(sql(server.dataDir, `SELECT status FROM sale WHERE id = ${first.sale_id}`), 'posted');
    execFileSync(serverBinary(), ['--check-books', join(server.dataDir, 'quillmar.db')],
      { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  } finally {
    await context.close();
    await server.stop();
  }
});
