// Forms refused by the server keep what was typed and say why beside the field: the item
// form, the company settings, a new user, a new store, and the purchase form (whose script keeps the
// page as it is).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser, text } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';
import { buildShop } from '../lib/shop.mjs';

const shared = serverAndBrowser();

async function send(page, form) {
  await Promise.all([page.waitForEvent('load'), form.locator('button[type=submit]').first().click()]);
}

test('refused forms come back as typed with the message beside the field', async () => {
  const context = await shared.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = shared.server.url;
  try {
    await buildShop(page, u);

    // An item whose barcode another item has.
    await page.goto(u + '/items/new');
    let form = page.locator('form[data-role=item-form]');
    await form.locator('input[name=barcode]').fill('4600001');
    await form.locator('input[name=name]').fill('Black tea');
    await send(page, form);
    await page.goto(u + '/items/new');
    form = page.locator('form[data-role=item-form]');
    await form.locator('input[name=name]').fill('Black tea 2');
    await form.locator('input[name=barcode]').fill('4600001');
    await form.locator('input[name=brand]').fill('Ahmad');
    await form.locator('input[name=retail_tmt]').fill('12.5');
    await form.locator('input[name=is_service]').check();
    await send(page, form);
    form = page.locator('form[data-role=item-form]');
    assert.equal((await page.textContent('#err-barcode')).trim(), text('ie.err.barcode_taken', 'en'));
    assert.equal(await form.locator('input[name=barcode]').getAttribute('aria-invalid'), 'true');
    assert.equal(await form.locator('input[name=name]').inputValue(), 'Black tea 2');
    assert.equal(await form.locator('input[name=brand]').inputValue(), 'Ahmad');
    assert.equal(await form.locator('input[name=retail_tmt]').inputValue(), '12.5');
    assert.ok(await form.locator('input[name=is_service]').isChecked());
    await auditPage(page, 'the item form refused');

    // The company settings with a time zone that does not exist.
    await page.goto(u + '/settings/company');
    form = page.locator('form[data-role=company-form]');
    await form.locator('input[name=shop_city]').fill('Mary');
    await form.locator('input[name=shop_timezone]').fill('Mars/Base');
    await send(page, form);
    form = page.locator('form[data-role=company-form]');
    assert.equal((await page.textContent('#err-tz')).trim(), text('set.err.timezone', 'en'));
    assert.equal(await form.locator('input[name=shop_city]').inputValue(), 'Mary');
    assert.equal(await form.locator('input[name=shop_timezone]').inputValue(), 'Mars/Base');
    await auditPage(page, 'the company settings refused');
    await page.goto(u + '/settings/company');
    assert.notEqual(await page.locator('input[name=shop_city]').inputValue(), 'Mary', 'nothing was saved');

    // A new user whose name is taken: the name, the role and the sections stay.
    await page.goto(u + '/settings/users');
    form = page.locator('form[data-role=new-user]');
    await form.locator('input[name=username]').fill('Cashier1');
    await form.locator('input[name=full_name]').fill('Second Cashier');
    await form.locator('select[name=role]').selectOption('viewer');
    await form.locator('input[name=password]').fill('secret-2');
    await form.locator('input[name=sections][value=reports]').check();
    await send(page, form);
    form = page.locator('form[data-role=new-user]');
    assert.equal((await page.textContent('#err-new-username')).trim(), text('usr.dup', 'en'));
    assert.equal(await form.locator('input[name=username]').inputValue(), 'Cashier1');
    assert.equal(await form.locator('input[name=full_name]').inputValue(), 'Second Cashier');
    assert.equal(await form.locator('select[name=role]').inputValue(), 'viewer');
    assert.ok(await form.locator('input[name=sections][value=reports]').isChecked());
    assert.equal(await form.locator('input[name=password]').inputValue(), '', 'the password is never sent back');
    // The address is the page's again: switching the language opens the page, not the post.
    assert.equal(new URL(page.url()).pathname, '/settings/users');
    await Promise.all([page.waitForEvent('load'), page.click('form.lang-switch button[value=ru]')]);
    assert.equal(new URL(page.url()).pathname, '/settings/users');
    assert.equal(await page.locator('html').getAttribute('lang'), 'ru');
    await Promise.all([page.waitForEvent('load'), page.click('form.lang-switch button[value=en]')]);
    await auditPage(page, 'a new user refused');

    // A store whose code is taken.
    await page.goto(u + '/settings/stores');
    form = page.locator('form[data-role=new-store]');
    await form.locator('input[name=code]').fill('main');
    await form.locator('input[name=name]').fill('North branch');
    await form.locator('input[name=address]').fill('Magtymguly 5');
    await send(page, form);
    form = page.locator('form[data-role=new-store]');
    assert.equal((await page.textContent('#err-new-code')).trim(), text('st.dup', 'en'));
    assert.equal(await form.locator('input[name=name]').inputValue(), 'North branch');
    assert.equal(await form.locator('input[name=address]').inputValue(), 'Magtymguly 5');
    await auditPage(page, 'a new store refused');

    // The purchase form: a refusal leaves the lines as they were typed and says which line
    // and field it is about.
    await page.goto(u + '/purchases/new');
    form = page.locator('form[data-role=purchase-form]');
    const supplier = await form.locator('select[name=supplier_id] option', { hasText: 'Beans & Co' }).first().getAttribute('value');
    await form.locator('select[name=supplier_id]').selectOption(supplier);
    const line = form.locator('tr[data-role=line]').first();
    await line.locator('[data-field=qty]').fill('3');
    await line.locator('[data-field=unit_cost]').fill('7');
    await form.locator('[data-role=save]').click();
    const note = line.locator('[data-role=field-error]');
    await note.waitFor();
    assert.match(await note.textContent(), /line 1\)/);
    assert.equal(await line.locator('[data-field=item_search]').getAttribute('aria-invalid'), 'true');
    assert.equal(await line.locator('[data-field=qty]').inputValue(), '3');
    assert.equal(await line.locator('[data-field=unit_cost]').inputValue(), '7');
    await auditPage(page, 'the purchase form refused');
  } finally {
    await context.close();
  }
});
