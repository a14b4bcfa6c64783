// A shop with something on every page, built through the pages' own form posts and JSON
// calls in a signed-in browser: the owner from the setup wizard, one user of each other
// role with that role's usual sections, parties, items with a recipe, a purchase, a
// payment, a till sale, an open check on a table and the starter menu.
import assert from 'node:assert/strict';
import { setUpShop } from './harness.mjs';

// The usual sections of each role, as an administrator ticks them.
export const ROLE_SECTIONS = {
  admin: ['sales', 'warehouse', 'parties', 'money', 'reports', 'admin'],
  manager: ['sales', 'warehouse', 'parties', 'money', 'reports', 'admin'],
  cashier: ['sales', 'warehouse', 'parties'],
  viewer: ['warehouse', 'parties', 'reports'],
};

export const PASSWORD = 'secret-1';

// Form post or JSON call from inside the page, so the session cookie goes along.
export async function call(page, method, path, body, { form = false } = {}) {
  return page.evaluate(async ({ method, path, body, form }) => {
    const init = { method, headers: { Accept: 'application/json' } };
    if (body !== undefined) {
      if (form) {
        const p = new URLSearchParams();
        for (const [k, v] of Object.entries(body)) for (const one of [].concat(v)) p.append(k, String(one));
        init.body = p;
      } else {
        init.headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
    }
    const r = await fetch(path, init);
    const type = r.headers.get('content-type') || '';
    return { status: r.status, url: r.url, body: type.includes('json') ? await r.json() : await r.text() };
  }, { method, path, body, form });
}

async function ok(page, method, path, body, opts) {
  const r = await call(page, method, path, body, opts);
  assert.ok(r.status < 400, `${method} ${path} answered ${r.status}: ${JSON.stringify(r.body).slice(0, 300)}`);
  return r;
}

export async function signIn(page, url, username, password = PASSWORD) {
  await page.goto(url + '/login');
  await page.fill('input[name=username]', username);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForEvent('load'), page.click('form[action="/login"] button[type=submit]')]);
}

// Sets the shop up as its owner (signed in afterwards) and fills it; resolves to the ids made.
export async function buildShop(page, url) {
  await setUpShop(page, url, { fullName: 'Aýna Owner', password: PASSWORD });

  for (const role of ['manager', 'cashier', 'viewer']) {
    await ok(page, 'POST', '/settings/users/create',
      { username: role + '1', full_name: role + ' One', role, password: PASSWORD, sections: ROLE_SECTIONS[role] }, { form: true });
  }
  const ids = {};
  for (const [key, type, name] of [['supplier', 'S', 'Beans & Co'], ['customer', 'C', 'Merdan']]) {
    await ok(page, 'POST', '/parties/new', { type, name, phone: '+993 65 123456', credit_limit_tmt: '500' }, { form: true });
    await page.goto(url + (key === 'supplier' ? '/suppliers' : '/customers'));
    const link = page.locator('table[data-role=parties] tr', { hasText: name }).locator('a').first();
    ids[key] = Number((await link.getAttribute('href')).split('/').pop());
  }
  const items = [];
  for (const name of ['Green tea', 'Tea latte']) {
    const r = await ok(page, 'POST', '/items/save', { name, retail_tmt: '25' }, { form: true });
    items.push(Number(new URL(r.url).pathname.split('/').pop()));
  }
  [ids.tea, ids.latte] = items;
  await page.goto(url + '/purchases/new');
  const warehouseId = await page.evaluate(() =>
    document.getElementById('purchase-line').content.querySelector('[data-field=warehouse_id] option').value);
  await page.goto(url + '/accounts');
  ids.cash = Number(await page.locator('tr[data-account-id]', { has: page.locator('input[name=code][value="CASH"]') }).getAttribute('data-account-id'));
  await ok(page, 'POST', `/accounts/${ids.cash}/adjust`, { direction: 'in', amount_tmt: '500', notes: 'Float' }, { form: true });
  const bought = await ok(page, 'POST', '/purchases/save', {
    supplier_id: String(ids.supplier), doc_date: '', currency: '', fx_rate: '1', pay_account_id: String(ids.cash), paid_tmt: '100',
    notes: 'First delivery', lines: [{ item_id: String(ids.tea), warehouse_id: warehouseId, qty: '10', unit_cost: '12.5', retail: '', wholesale: '' }],
  });
  ids.purchase = bought.body.purchase_id;
  const paid = await ok(page, 'POST', '/payments/save',
    { direction: 'in', party_id: String(ids.customer), account_id: String(ids.cash), amount_tmt: '40', notes: 'On account' }, { form: true });
  ids.payment = Number(new URL(paid.url).pathname.split('/')[2]);
  const sold = await ok(page, 'POST', '/sales/create', {
    customer_id: ids.customer, lines: [{ item_id: ids.tea, qty: 2, unit_price: 25 }],
    payments: [{ method: 'cash', amount: 35, account_id: ids.cash }, { method: 'credit', amount: 15 }], cash_received: 40,
  });
  ids.sale = sold.body.sale_id;
  await ok(page, 'POST', '/fnb/seed-sample-menu');
  const area = await ok(page, 'POST', '/fnb/areas', { name: 'Terrace' });
  ids.area = area.body.area_id;
  const table = await ok(page, 'POST', '/fnb/tables', { label: 'T1', seats: 4, area_id: ids.area });
  ids.table = table.body.table_id;
  await ok(page, 'POST', '/fnb/checks', { table_id: ids.table, order_type: 'dine_in' });
  return ids;
}
