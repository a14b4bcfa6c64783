// Every page the program serves, in the states a shop sees them (empty, with data, with a
// message shown), checked by axe-core at a desktop's width and at a phone's, where the
// document must not scroll sideways.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, submit, call } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Goes to a page, expects the status, and audits it.
async function visit(page, url, { status = 200, ready } = {}) {
  const res = await page.goto(url);
  assert.equal(res.status(), status, `${url} answered ${res.status()}`);
  if (ready) await page.waitForSelector(ready);
  await auditPage(page);
}

// A name long enough to find layout faults: one word that does not break, as typed in a hurry.
const LONG = 'Ýokary-hilli-gök-çaý-Hytaý-Ýunnan-welaýatyndan-getirilen-ajaýyp-ýaprakly';

test('desktop: every staff page passes the accessibility check at both widths', async () => {
  const server = await startServer();
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = server.url;
  try {
    // Signed out: the wizard (where "/" leads a new installation), then a page that does not exist.
    await visit(page, u + '/');
    assert.equal(new URL(page.url()).pathname, '/setup');
    await visit(page, u + '/no/such/page', { status: 404 });

    await page.goto(u + '/setup');
    await page.fill('input[name=company]', 'Kofe Öý ' + LONG);
    await page.fill('input[name=full_name]', 'Aýna Owner');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'secret-1');
    await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);
    await auditPage(page);  // with the "set up" message
    await visit(page, u + '/dashboard');

    // Empty lists.
    for (const path of ['/items', '/purchases', '/customers', '/suppliers', '/cash', '/fx', '/expenses', '/expenses/new',
      '/employees', '/employees/new']) await visit(page, u + path);

    // A supplier and a customer through their forms.
    const partyIds = {};
    for (const [kind, name] of [['suppliers', 'Beans & Co ' + LONG], ['customers', 'Merdan']]) {
      await page.goto(u + '/' + kind);
      const form = page.locator('form[data-role=new-party]');
      await form.locator('input[name=name]').fill(name);
      await form.locator('input[name=phone]').fill('+993 65 123456');
      await submit(page, form, new RegExp('/' + kind + '$'));
      const link = page.locator('table[data-role=parties] tr', { hasText: name }).locator('a');
      partyIds[kind] = Number((await link.getAttribute('href')).split('/').pop());
      await auditPage(page);  // the list with a row and the "saved" message
    }

    // Items: an ingredient and a drink made of it.
    await visit(page, u + '/items/new');
    const itemIds = [];
    for (const name of ['Green tea ' + LONG, 'Tea latte']) {
      await page.goto(u + '/items/new');
      const form = page.locator('form[data-role=item-form]');
      await form.locator('input[name=name]').fill(name);
      await form.locator('input[name=retail_tmt]').fill('25');
      await submit(page, form, /\/items\/\d+$/);
      itemIds.push(Number(new URL(page.url()).pathname.split('/').pop()));
    }
    const [teaId, latteId] = itemIds;
    const recipe = page.locator('section[data-role=recipe] form');
    await recipe.locator('tr[data-role=recipe-new-row] select[name=ingredient_item_id]').first().selectOption(String(teaId));
    await recipe.locator('tr[data-role=recipe-new-row] input[name=qty_entered]').first().fill('0.02');
    await submit(page, recipe, new RegExp('/items/' + latteId + '$'));
    assert.equal(await page.locator('tr[data-role=recipe-row]').count(), 1);
    await auditPage(page);

    // Money into the cash account.
    await page.goto(u + '/accounts');
    const cashRow = page.locator('tr[data-account-id]', { has: page.locator('input[name=code][value="CASH"]') });
    await cashRow.locator('details summary').click();
    const adjust = cashRow.locator('form[data-role=adjust]');
    await adjust.locator('input[name=amount_tmt]').fill('500');
    await submit(page, adjust, /\/accounts$/);
    await cashRow.locator('details summary').click();  // the adjust form open, too
    await auditPage(page);
    const cashId = await cashRow.getAttribute('data-account-id');

    // A purchase through the form's own JSON call, then the form again to edit it.
    await visit(page, u + '/purchases/new');
    const warehouseId = await page.evaluate(() =>
      document.getElementById('purchase-line').content.querySelector('[data-field=warehouse_id] option').value);
    const saved = await page.evaluate(async (body) => {
      const r = await fetch('/purchases/save', {
        method: 'POST', headers: { 'Content-Type': 'application/json', Accept: 'application/json' }, body: JSON.stringify(body),
      });
      return { status: r.status, body: await r.json() };
    }, {
      supplier_id: String(partyIds.suppliers), doc_date: '', currency: '', fx_rate: '1', pay_account_id: cashId, paid_tmt: '100',
      notes: 'First delivery', lines: [{ item_id: String(teaId), warehouse_id: warehouseId, qty: '10', unit_cost: '12.5', retail: '', wholesale: '' }],
    });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    const purchaseId = saved.body.purchase_id;
    await visit(page, u + '/purchases/new?edit_purchase=' + purchaseId, { ready: 'tr[data-role=line]' });
    // The item search open with its hits.
    const line = page.locator('tr[data-role=line]').first();
    await line.locator('[data-field=item_search]').fill('tea');
    await line.locator('[data-role=hits] button').first().waitFor();
    await auditPage(page, '/purchases/new with item hits');

    // Stock counts: the empty list, the form, a draft with a counted line and the item
    // search open, the completed count and the list with it.
    await visit(page, u + '/stock-counts');
    await visit(page, u + '/stock-counts/new', { ready: '#count-form[data-ready="1"]' });
    const draft = await call(page, 'POST', '/stock-counts/save', { warehouse_id: Number(warehouseId), lines: [{ item_id: teaId, counted_qty: 9 }] });
    assert.equal(draft.status, 200, JSON.stringify(draft.data));
    await visit(page, u + '/stock-counts/new?cid=' + draft.data.cid, { ready: 'tr[data-role=line]' });
    await page.fill('[data-role=search]', 'latte');
    await page.locator('[data-role=hits] button').first().waitFor();
    await auditPage(page, '/stock-counts/new with item hits');
    const completed = await call(page, 'POST', '/stock-counts/' + draft.data.cid + '/complete');
    assert.equal(completed.status, 200, JSON.stringify(completed.data));
    await visit(page, u + '/stock-counts/' + draft.data.cid);
    await visit(page, u + '/stock-counts');

    // A receipt from the customer and a sale on the till's JSON call.
    const paid = await page.evaluate(async (body) => {
      const r = await fetch('/payments/save', { method: 'POST', body: new URLSearchParams(body) });
      return { status: r.status, url: r.url };
    }, { direction: 'in', party_id: String(partyIds.customers), account_id: cashId, amount_tmt: '40', notes: LONG });
    assert.equal(paid.status, 200, paid.url);
    const paymentId = Number(new URL(paid.url).pathname.split('/')[2]);
    const sold = await page.evaluate(async (body) => {
      const r = await fetch('/sales/create', {
        method: 'POST', headers: { 'Content-Type': 'application/json', Accept: 'application/json' }, body: JSON.stringify(body),
      });
      return { status: r.status, body: await r.json() };
    }, { customer_id: partyIds.customers, lines: [{ item_id: teaId, qty: 2, unit_price: 25 }, { item_id: latteId, qty: 1, unit_price: 25 }],
      payments: [{ method: 'cash', amount: 60, account_id: Number(cashId) }, { method: 'credit', amount: 15 }], cash_received: 100 });
    assert.equal(sold.status, 200, JSON.stringify(sold.body));
    for (const path of ['/payments', '/payments?direction=out&q=nothing', '/payments/new', '/payments/new?direction=out',
      '/payments/' + paymentId, '/payments/' + paymentId + '/receipt', '/receipt/' + sold.body.sale_id]) {
      await visit(page, u + path);
    }

    // The pages with data.
    for (const path of ['/dashboard', '/welcome', '/items', '/items?q=nothing-like-this', '/items/' + teaId, '/items/' + latteId,
      '/uoms', '/accounts', '/cash', '/cash?direction=out', '/journal', '/fx', '/purchases', '/purchases/' + purchaseId,
      '/customers', '/suppliers', '/suppliers?inactive=1', '/parties/' + partyIds.suppliers, '/parties/' + partyIds.customers,
      '/audit', '/audit?action=login&q=boss', '/reports/gl/rebuild']) {
      await visit(page, u + path);
    }

    // The menu pages, empty and then with the starter menu: Menu Studio, its item forms (a new
    // item, a stock item to promote, a listed one) and the option groups.
    await visit(page, u + '/fnb/menu-studio');
    await visit(page, u + '/fnb/modifier-groups');
    await page.evaluate(() => fetch('/fnb/seed-sample-menu', { method: 'POST' }));
    const listedId = await page.evaluate(async () => (await (await fetch('/fnb/menu')).json()).items[0].id);
    for (const path of ['/fnb/menu-studio', '/fnb/menu-studio/items/new', '/fnb/menu-studio/items/' + latteId,
      '/fnb/menu-studio/items/' + listedId, '/fnb/modifier-groups', '/fnb/modifier-groups/new', '/fnb/modifier-groups/1']) {
      await visit(page, u + path);
    }
    // The till, drawn by its script from the menu, the badges and the open checks.
    await visit(page, u + '/fnb/till', { ready: '#till[data-ready="1"]' });

    // The till day: none open, open with a float, closed blind (the answer reveals the
    // expected cash), its Z report, then the page with the closed day in its history.
    await visit(page, u + '/fnb/day');
    const openDay = page.locator('form[data-role=day-open]');
    await openDay.locator('input[name=opening_float]').fill('100');
    await Promise.all([page.waitForSelector('form[data-role=day-close]'), openDay.locator('button[type=submit]').click()]);
    await auditPage(page);
    const closeDay = page.locator('form[data-role=day-close]');
    await closeDay.locator('input[name=counted_cash]').fill('95');
    await closeDay.locator('textarea[name=notes]').fill(LONG);
    await closeDay.locator('button[type=submit]').click();
    await page.waitForSelector('[data-role=day-result]:not([hidden])');
    await auditPage(page);
    const zUrl = await page.locator('[data-role=day-result] a[data-role=z-link]').getAttribute('href');
    await visit(page, u + zUrl);
    await visit(page, u + '/fnb/day');

    // A second currency, then the rates page with it.
    await page.goto(u + '/fx');
    const second = page.locator('form[action="/fx/secondary/enable"]');
    await second.locator('input[name=code]').fill('USD');
    await second.locator('input[name=tmt_per_unit]').fill('19.5');
    await submit(page, second, /\/fx$/);
    await auditPage(page);

    // The shareholders: none yet, a refused split shown as typed, then partners with capital,
    // a dividend and the equity transactions.
    await visit(page, u + '/shareholders');
    const split = page.locator('form[data-role=split-form]');
    const splitRows = split.locator('tr[data-role=split-row]');
    await splitRows.nth(0).locator('input[name=code]').fill('AK');
    await splitRows.nth(0).locator('input[name=name]').fill('Akmyrat ' + LONG);
    await splitRows.nth(0).locator('input[name=share_pct]').fill('60');
    await split.locator('[data-role=add-row]').click();
    await splitRows.nth(1).locator('input[name=code]').fill('BE');
    await splitRows.nth(1).locator('input[name=share_pct]').fill('30');
    await submit(page, split, /\/shareholders$/);
    await auditPage(page, '/shareholders with a refused split');
    await splitRows.nth(1).locator('input[name=share_pct]').fill('40');
    await submit(page, split, /\/shareholders$/);
    const inject = page.locator('form[data-role=inject-form]');
    await inject.locator('input[name=amount]').fill('1000');
    await inject.locator('input[name=notes]').fill(LONG);
    await submit(page, inject, /\/shareholders$/);
    const dividend = page.locator('form[data-role=dividend-form]');
    await dividend.locator('input[name=amount_tmt]').fill('150');
    await submit(page, dividend, /\/shareholders$/);
    await auditPage(page, '/shareholders with partners, capital and a dividend');

    // Company settings: empty, saved (storefront hours past midnight), then with a logo.
    await visit(page, u + '/settings/company');
    const company = page.locator('form[data-role=company-form]');
    await company.locator('input[name=guest_order_open_time]').fill('22:00');
    await company.locator('input[name=guest_order_close_time]').fill('02:00');
    await submit(page, company, /\/settings\/company$/);
    await auditPage(page);
    const logo = Buffer.from((await page.evaluate(() => {
      const canvas = Object.assign(document.createElement('canvas'), { width: 900, height: 300 });
      const g = canvas.getContext('2d');
      g.fillStyle = '#0b6e4f'; g.fillRect(0, 0, 900, 300);
      g.fillStyle = '#ffffff'; g.font = 'bold 150px sans-serif'; g.fillText('Kofe Öý', 40, 200);
      return canvas.toDataURL('image/png');
    })).split(',')[1], 'base64');
    const upload = page.locator('form[action="/settings/company/logo"]');
    await upload.locator('input[type=file]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: logo });
    await submit(page, upload, /\/settings\/company$/);
    await page.locator('img[data-role=logo-print]').waitFor();
    await auditPage(page, '/settings/company with a logo');

    // Backups: the page with the status and the list after a copy was made.
    await visit(page, u + '/settings/backup');
    await Promise.all([page.waitForURL('**/settings/backup'), page.click('[data-role=backup-now]')]);
    await auditPage(page, '/settings/backup after a copy');

    // Users and stores: the lists, a user's edit forms open, a second store (the store
    // pickers and labels appear), and a refused form.
    await visit(page, u + '/settings/users');
    await page.locator('article[data-user=owner] details[data-role=edit] summary').click();
    await auditPage(page, '/settings/users with a user open');
    await visit(page, u + '/settings/stores');
    const store = page.locator('form[data-role=new-store]');
    await store.locator('input[name=code]').fill('north');
    await store.locator('input[name=name]').fill('North ' + LONG);
    await submit(page, store, /\/settings\/stores$/);
    await page.locator('article[data-store=NORTH] details summary').click();
    await auditPage(page, '/settings/stores with two stores, one open');
    await page.goto(u + '/settings/users');
    const newUser = page.locator('form[data-role=new-user]');
    await newUser.locator('input[name=username]').fill('OWNER');
    await newUser.locator('input[name=password]').fill('abcd');
    // The refused form is shown at the page's own address.
    await submit(page, newUser, /\/settings\/users$/);
    await page.waitForSelector('#err-new-username');
    await auditPage(page, '/settings/users refused');

    // The reports, with the month's documents (a sale on credit, a receipt, a purchase) and
    // two stores: the section's list, every report, a customer's printable statement with
    // the logo, the ledger with its rebuild notice, and a refused period.
    for (const path of ['/reports', '/reports/pl', '/reports/pl?store=0&start=2026-01-01', '/reports/balance-sheet',
      '/reports/balance-sheet?as_of=2020-01-01&reclassify=noop', '/reports/sales', '/reports/stores', '/reports/profitability', '/reports/aged',
      '/reports/aged?kind=AP', '/reports/collections', '/reports/expenses', '/reports/gl',
      '/reports/gl?coa_code=1000&rebuilt=8&sales=1&purchases=1&payments=1&rows=8',
      '/parties/' + partyIds.customers + '/statement', '/parties/' + partyIds.suppliers + '/statement?start=2099-01-01&end=2099-01-02',
      '/reports/stock', '/reports/to-buy', '/reports/to-buy?days=7&horizon=90&cover=60', '/reports/replenishment',
      '/reports/stock-availability', '/reports/aged-inventory', '/reports/aged-inventory?threshold_days=1',
      '/reports/recipe-attention', '/reports/sales?start=2026-01-01&end=2026-12-31', '/help', '/onboarding/import']) {
      await visit(page, u + path);
    }
    await visit(page, u + '/reports/sales?start=2026-03-05&end=2026-03-01', { status: 400 });

    // Refusals: an error page signed in, and a form refused with its message.
    await visit(page, u + '/items/999999', { status: 404 });
    await visit(page, u + '/no/such/page', { status: 404 });
    await page.goto(u + '/uoms');
    const uom = page.locator('form[action="/uoms/save"].card');
    await uom.locator('input[name=code]').fill('pcs');
    await uom.locator('input[name=name]').fill('Pieces again');
    await uom.locator('button[type=submit]').click();
    await page.waitForLoadState('load');
    await auditPage(page, 'refused unit');

    // The API pages of a desktop installation.
    await visit(page, u + '/docs', { ready: 'details.op' });
    await page.locator('details.op').first().locator('summary').click();
    await auditPage(page, '/docs with an operation open');
    await visit(page, u + '/redoc', { ready: 'details.op' });

    // Signed out again: the sign-in page, then with its refusal.
    await page.goto(u + '/dashboard');
    await Promise.all([page.waitForURL('**/login'), page.click('form[action="/logout"] button')]);
    await auditPage(page);
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'wrong');
    await page.click('form[action="/login"] button[type=submit]');
    await page.waitForSelector('.flash-danger');
    await auditPage(page, '/login refused');
  } finally {
    await context.close();
    await server.stop();
  }
});

test('cloud: the signup and sign-in pages pass at both widths', async () => {
  const server = await startServer({ cloud: true });
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = server.url;
  try {
    await visit(page, u + '/start');
    // Refused: every field's message shown.
    await page.click('form[action="/start"] button[type=submit]');
    await page.waitForSelector('.field-error');
    await auditPage(page, '/start refused');
    await visit(page, u + '/login');
    await visit(page, u + '/no/such/page', { status: 404 });

    await page.goto(u + '/start');
    await page.fill('input[name=company]', 'Kofe Öý');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'password-1');
    await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/start"] button[type=submit]')]);
    await auditPage(page);
    await visit(page, u + '/dashboard');
  } finally {
    await context.close();
    await server.stop();
  }
});
