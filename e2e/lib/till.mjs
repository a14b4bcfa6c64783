// The till's browser tests share these: a shop set up through its own pages with the starter
// café menu, JSON calls from the page (harness's call, passed on), and the cashier's moves on
// the till page.
import { before, after } from 'node:test';
import { startServer, launchBrowser, call, setUpShop } from './harness.mjs';
import { auditPage } from './a11y.mjs';

// One browser for a test file; each test gets a server of its own and a browser context
// (English unless `options` say otherwise), closed whatever happens.
export function tillSuite() {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });
  return async function withTill(body, options = {}) {
    const server = await startServer();
    const context = await browser.newContext({ locale: 'en-US', ...options });
    const page = await context.newPage();
    try {
      await body({ page, context, u: server.url, browser });
    } finally {
      await context.close();
      await server.stop();
    }
  };
}

export async function newShop(page, u) {
  await setUpShop(page, u, { company: 'Till Öý', currency: 'tmt' });
  await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);
}

export { call };

export async function openTill(page, u) {
  await page.goto(u + '/fnb/till');
  await page.waitForSelector('#till[data-ready="1"]');
}

// A menu item by its exact name, found through the search field.
export async function tapItem(page, name) {
  await page.fill('[data-role=search]', name);
  await page.locator('.till-tile', { has: page.locator('.till-tile-name', { hasText: new RegExp('^' + name + '$') }) }).click();
}

export const lines = (page) => page.locator('[data-role=lines] li[data-line-id]');

export async function settled(page, n) {
  await page.waitForFunction((want) => document.querySelectorAll('[data-role=lines] li[data-line-id]').length === want &&
    !document.querySelector('[data-role=lines] li[data-pending]'), n);
}

// Pays the check on screen: tenders as [method, amount or null], the cash handed over; the
// sale's box once it is recorded.
export async function pay(page, tenders, received, audit = false) {
  await page.click('[data-role=pay-btn]');
  const sheet = page.locator('dialog[data-role=pay-dialog]');
  await sheet.waitFor({ state: 'visible' });
  for (let i = 0; i < tenders.length; i++) {
    if (i > 0) await sheet.locator('[data-role=add-tender]').click();
    const row = sheet.locator('[data-role=tender]').nth(i);
    await row.locator('[data-field=method]').selectOption(tenders[i][0]);
    if (tenders[i][1] !== null) await row.locator('[data-field=amount]').fill(tenders[i][1]);
  }
  if (received) await sheet.locator('[data-role=received]').fill(received);
  if (audit) await auditPage(page, 'till payment');
  await sheet.locator('[data-role=pay-confirm]').click();
  const done = page.locator('[data-role=done]');
  await done.waitFor({ state: 'visible' });
  return done;
}

export async function reason(page, lineText) {
  const dlg = page.locator('dialog[data-role=reason-dialog]');
  await dlg.waitFor({ state: 'visible' });
  if (lineText) await dlg.locator('[data-role=refund-lines] label', { hasText: lineText }).locator('input').check();
  await dlg.locator('input[name=reason]').first().check();
  await dlg.locator('[data-role=reason-ok]').click();
}

export async function openDay(page, float) {
  await page.click('[data-role=day-open-inline]');
  await page.fill('[data-role=float]', float);
  await page.locator('dialog[data-role=day-dialog] button[value=open]').click();
  await page.waitForSelector('[data-role=day-banner]', { state: 'hidden' });
}
