// The menu from a manager's seat: the starter menu installed in a new shop and found in Menu
// Studio; a category and an item made with an uploaded photo, a price, a translation and a
// size option; the item dragged to the top of its category, hidden from the till and shown
// again; and its stock badge "out" until a purchase brings its ingredient in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync, crc32 } from 'node:zlib';
import { startServer, launchBrowser, submit } from '../lib/harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A small RGB picture as a PNG file, made here so the test needs no image on disk.
function png(width, height) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, 'latin1'), data])) >>> 0, 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) raw.set([200, 120 + y, 60 + x], y * (width * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Reads the list again until it shows `want`; a slow machine may take a moment to answer.
async function waitForNames(names, want, timeout = 15000) {
  const until = Date.now() + timeout;
  let seen;
  for (;;) {
    seen = await names().catch(() => null);
    if (JSON.stringify(seen) === JSON.stringify(want)) return;
    if (Date.now() > until) assert.deepEqual(seen, want);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function getJson(page, path) {
  return page.evaluate(async (p) => (await fetch(p, { headers: { Accept: 'application/json' } })).json(), path);
}

test('a manager builds the menu the till sells from', async () => {
  const server = await startServer();
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = server.url;
  try {
    await page.goto(u + '/setup');
    await page.fill('input[name=company]', 'Menu Öý');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'secret-1');
    await page.fill('input[name=currency]', 'tmt');
    await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);

    // The starter menu, from the welcome page, then in Menu Studio.
    await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);
    await page.goto(u + '/fnb/menu-studio');
    assert.ok(await page.locator('[data-role=item-name]', { hasText: 'Latte' }).count() >= 1);
    assert.equal(await page.locator('article[data-category-id]').count(), 5);

    // A category and two items in it; the second gets a photo, a price and a Russian name.
    const cat = page.locator('form[data-role=new-category]');
    await cat.locator('input[name=name]').fill('Specials');
    await submit(page, cat, /\/fnb\/menu-studio/);
    const specials = page.locator('article[data-category-id]', { hasText: 'Specials' });
    const categoryId = await specials.getAttribute('data-category-id');
    async function newItem(name, price, photo) {
      await page.goto(u + '/fnb/menu-studio/items/new');
      const form = page.locator('form[data-role=item-form]');
      await form.locator('input[name=name]').fill(name);
      await form.locator('input[name=price]').fill(price);
      await form.locator('select[name=category_id]').selectOption(categoryId);
      if (photo) {
        await form.locator('input[name=image]').setInputFiles({ name: 'rose.png', mimeType: 'image/png', buffer: photo });
        await form.locator('input[name=translation_name_ru]').fill('Розовый латте');
      }
      await submit(page, form, /\/fnb\/menu-studio\/items\/\d+$/);
      return Number(new URL(page.url()).pathname.split('/').pop());
    }
    await newItem('House filter', '18');
    const roseId = await newItem('Rose latte', '27.5', png(32, 24));
    assert.equal(await page.locator('img[data-role=photo]').count(), 1);
    const photo = await page.evaluate(async (src) => (await fetch(src)).headers.get('content-type'),
      await page.locator('img[data-role=photo]').getAttribute('src'));
    assert.equal(photo, 'image/webp');

    // A size group with a surcharge, attached on the item page.
    await page.goto(u + '/fnb/modifier-groups/new');
    const group = page.locator('form[data-role=group]');
    await group.locator('input[name=name]').fill('Cup size');
    await submit(page, group, /\/fnb\/modifier-groups\/\d+$/);
    const option = page.locator('form[data-role=new-modifier]');
    await option.locator('input[name=label]').fill('Large');
    await option.locator('input[name=price_tmt]').fill('5');
    await submit(page, option, /\/fnb\/modifier-groups\/\d+$/);
    await page.goto(u + '/items/' + roseId);
    const attach = page.locator('section[data-role=modifier-groups] form');
    await attach.locator('label', { hasText: 'Cup size' }).locator('input').check();
    await submit(page, attach, new RegExp('/items/' + roseId + '$'));

    // Its recipe: rose syrup, an ingredient never received yet.
    await page.goto(u + '/items/new');
    const ing = page.locator('form[data-role=item-form]');
    await ing.locator('input[name=name]').fill('Rose syrup');
    await submit(page, ing, /\/items\/\d+$/);
    const syrupId = Number(new URL(page.url()).pathname.split('/').pop());
    await page.goto(u + '/items/' + roseId);
    const recipe = page.locator('section[data-role=recipe] form');
    await recipe.locator('tr[data-role=recipe-new-row] select[name=ingredient_item_id]').first().selectOption(String(syrupId));
    await recipe.locator('tr[data-role=recipe-new-row] input[name=qty_entered]').first().fill('2');
    await submit(page, recipe, new RegExp('/items/' + roseId + '$'));

    // Shown at the till now that it has a recipe.
    await page.goto(u + '/fnb/menu-studio/items/' + roseId);
    let form = page.locator('form[data-role=item-form]');
    await form.locator('input[name=visible_till]').check();
    await submit(page, form, new RegExp('/fnb/menu-studio/items/' + roseId + '$'));
    let menu = await getJson(page, '/fnb/menu');
    const rose = menu.items.find((i) => i.id === roseId);
    assert.equal(rose.retail_tmt, 27.5);
    assert.deepEqual(rose.modifier_groups.map((g) => [g.name, g.modifiers[0].label, g.modifiers[0].price_tmt]),
      [['Cup size', 'Large', 5]]);

    // Dragged to the top of its category; then moved down and back up with the buttons a
    // keyboard or a touch screen uses, each of which reads the stored order back.
    await page.goto(u + '/fnb/menu-studio');
    const list = page.locator(`ol[data-category-id="${categoryId}"]`);
    const names = () => list.locator('[data-role=item-name]').allTextContents();
    assert.deepEqual(await names(), ['House filter', 'Rose latte']);
    const saved = page.waitForResponse((r) =>
      new URL(r.url()).pathname === '/fnb/menu-studio/items/reorder' && r.request().method() === 'POST');
    await list.locator(`li[data-item-id="${roseId}"] .drag-handle`)
      .dragTo(list.locator('li[data-item-id]').first(), { targetPosition: { x: 5, y: 2 } });
    const reorder = await saved;
    assert.equal(reorder.status(), 200);
    const sent = reorder.request().postDataJSON();
    assert.equal(sent.category_id, Number(categoryId));
    assert.equal(sent.item_ids[0], roseId);
    await waitForNames(names, ['Rose latte', 'House filter']);
    await page.locator('[data-role=order-status]', { hasText: 'Order saved.' }).waitFor();
    const move = async (direction, want) => {
      const button = list.locator(`li[data-item-id="${roseId}"] form[data-role=item-move] button[value=${direction}]`);
      assert.equal(await button.getAttribute('aria-label'), `Move ${direction} · Rose latte`);
      const back = page.waitForResponse((r) => r.request().resourceType() === 'document' &&
        r.request().method() === 'GET' && new URL(r.url()).pathname === '/fnb/menu-studio');
      await button.focus();
      await page.keyboard.press('Enter');
      assert.equal((await back).status(), 200);
      await waitForNames(names, want);
    };
    await move('down', ['House filter', 'Rose latte']);
    await move('up', ['Rose latte', 'House filter']);

    // Hidden from the till: gone from its menu; shown again.
    await page.goto(u + '/fnb/menu-studio/items/' + roseId);
    form = page.locator('form[data-role=item-form]');
    await form.locator('input[name=visible_till]').uncheck();
    await submit(page, form, new RegExp('/fnb/menu-studio/items/' + roseId + '$'));
    menu = await getJson(page, '/fnb/menu');
    assert.equal(menu.items.find((i) => i.id === roseId), undefined);
    await form.locator('input[name=visible_till]').check();
    await submit(page, form, new RegExp('/fnb/menu-studio/items/' + roseId + '$'));

    // Stock: one litre of syrup is not enough for a 2-litre serving, so "out"; then more.
    await page.goto(u + '/suppliers');
    const party = page.locator('form[data-role=new-party]');
    await party.locator('input[name=name]').fill('Syrups Ltd');
    await submit(page, party, /\/suppliers$/);
    const supplierLink = page.locator('table[data-role=parties] tr', { hasText: 'Syrups Ltd' }).locator('a');
    const supplierId = (await supplierLink.getAttribute('href')).split('/').pop();
    await page.goto(u + '/purchases/new');
    const warehouseId = await page.evaluate(() =>
      document.getElementById('purchase-line').content.querySelector('[data-field=warehouse_id] option').value);
    const buy = async (qty) => {
      const r = await page.evaluate(async (body) => {
        const res = await fetch('/purchases/save', {
          method: 'POST', headers: { 'Content-Type': 'application/json', Accept: 'application/json' }, body: JSON.stringify(body),
        });
        return { status: res.status, body: await res.text() };
      }, {
        supplier_id: supplierId, doc_date: '', currency: '', fx_rate: '1', pay_account_id: '', paid_tmt: '0', notes: '',
        lines: [{ item_id: String(syrupId), warehouse_id: warehouseId, qty, unit_cost: '3', retail: '', wholesale: '' }],
      });
      assert.equal(r.status, 200, r.body);
    };
    let stock = await getJson(page, '/fnb/menu/availability');
    assert.equal(stock.counts[roseId], undefined);  // never received: no badge at all
    await buy('1');
    stock = await getJson(page, '/fnb/menu/availability');
    assert.equal(stock.counts[roseId], 0);
    await buy('5');
    stock = await getJson(page, '/fnb/menu/availability');
    assert.equal(stock.counts[roseId], 3);
  } finally {
    await context.close();
    await server.stop();
  }
});
