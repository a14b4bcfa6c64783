// A guest account on a 360 px phone: the guest opens the storefront, signs in with a phone
// number, the SMS gateway (a simulator speaking the real protocol) delivers the code, the
// guest enters it, saves a delivery address pinned where the phone is, orders a latte for
// delivery to it (the checkout filled in from the account), finds the order in the
// profile's activity and signs out. Every profile page is in the accessibility walk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, setUpShop, submit } from '../lib/harness.mjs';
import { auditPage, PHONE } from '../lib/a11y.mjs';
import { smsGateway } from '../lib/sms_gateway.mjs';

const TOKEN = 'e2e-gateway-token-0123456789abcdefghij';
const HOME = { latitude: 37.9512, longitude: 58.3801 };

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The starter menu, the storefront published with delivery around the shop.
async function publish(page, u) {
  await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);
  await page.goto(u + '/settings/company');
  await page.check('input[name=guest_enabled]');
  await page.check('input[name=guest_delivery_enabled]');
  await page.fill('input[name=guest_delivery_origin_latitude]', '37.95');
  await page.fill('input[name=guest_delivery_origin_longitude]', '58.38');
  await page.fill('input[name=guest_delivery_radius_km]', '5');
  await Promise.all([page.waitForEvent('load'), page.click('form[action="/settings/company"] button[type=submit]')]);
  await page.goto(u + '/fnb/menu-studio');
  return page.getAttribute('a[href^="/g/"]', 'href');
}

async function latteWithOat(page) {
  const latte = page.locator('.g-item', { has: page.locator('.g-item-name', { hasText: /^Latte$/ }) });
  await latte.locator('.g-add').click();
  const sheet = page.locator('[data-role=sheet]');
  await sheet.waitFor({ state: 'visible' });
  const required = sheet.locator('fieldset.g-group', { has: page.locator('.g-req') });
  for (let i = 0; i < await required.count(); i++) await required.nth(i).locator('.g-choice').first().click();
  await sheet.locator('.g-choice', { hasText: /^\s*Oat/ }).click();
  await sheet.locator('.g-sheet-foot .g-btn').click();
  await sheet.waitFor({ state: 'hidden' });
}

test('a guest signs in by SMS code, saves an address, orders for delivery and signs out', async () => {
  const server = await startServer({ env: { QUILLMAR_GUEST_ACCOUNTS: '1', QUILLMAR_SMS_GATEWAY_TOKEN: TOKEN } });
  const u = server.url;
  const gateway = smsGateway(u, TOKEN);
  const staff = await browser.newContext({ locale: 'en-US' });
  const guest = await browser.newContext({
    locale: 'en-US', viewport: PHONE, geolocation: HOME, permissions: ['geolocation'],
  });
  try {
    const owner = await staff.newPage();
    await setUpShop(owner, u, { company: 'Kofe Öý', currency: 'tmt' });
    const root = await publish(owner, u);

    const page = await guest.newPage();
    await page.goto(u + root + '/');
    await Promise.all([page.waitForEvent('load'), page.click(`a[href="${root}/profile"]`)]);
    await auditPage(page, 'profile, signed out');

    // The phone form: the code goes to the gateway, never to the page.
    const start = page.locator(`form[action="${root}/auth/start"]`);
    await start.locator('input[name=phone]').fill('+993 61 23 45 67');
    await submit(page, start, /\/profile\?challenge=[0-9a-f]{32}/);
    await page.getByText('+993 •• •• 4567').waitFor();
    const sms = await gateway.next();
    assert.equal(sms.destination_e164, '+99361234567');
    const code = sms.body.match(/(\d{6})/)[1];
    assert.ok(!(await page.content()).includes(code), 'the code is on the page');
    await auditPage(page, 'profile, code entry');

    const verify = page.locator(`form[action="${root}/auth/verify"]`);
    await verify.locator('input[name=code]').fill(code);
    await submit(page, verify, /\/profile$/);
    await page.locator(`form[action="${root}/auth/logout"]`).waitFor();

    // Details and an address pinned where the phone is.
    const details = page.locator(`form[action="${root}/profile"]`);
    await details.locator('input[name=display_name]').fill('Aýna');
    await submit(page, details, /saved=profile/);
    const address = page.locator(`form[action="${root}/profile/addresses"]`);
    await address.locator('input[name=label]').fill('Home');
    await address.locator('input[name=address]').fill('Magtymguly avenue 12, flat 3');
    await address.locator('[data-role=locate]').click();
    await address.locator('[data-role=located][data-state=located]').waitFor();
    await submit(page, address, /saved=address/);
    await page.locator('.g-addresses li', { hasText: 'Magtymguly avenue 12' }).waitFor();
    await auditPage(page, 'profile, signed in');

    // The checkout knows the guest: name, phone and the saved address are filled in.
    await page.goto(u + root + '/');
    await latteWithOat(page);
    await page.click('[data-role=open-cart]');
    const form = page.locator('form.g-checkout');
    assert.equal(await form.locator('input[name=customer_name]').inputValue(), 'Aýna');
    assert.equal(await form.locator('input[name=phone]').inputValue(), '+99361234567');
    await form.locator('input[name=fulfillment_type][value=delivery]').check();
    assert.equal(await form.locator('input[name=delivery_address]').inputValue(), 'Magtymguly avenue 12, flat 3');
    await Promise.all([page.waitForURL(/\/orders\/[0-9a-f-]{36}$/), form.locator('[data-role=place-order]').click()]);
    await page.locator('[data-role=order-status][data-status=awaiting]').waitFor({ timeout: 30000 });
    const ref = (await page.textContent('[data-role=order-ref]')).trim();

    // The profile's activity lists it.
    await page.goto(u + root + '/profile');
    await page.locator(`[data-order-ref="${ref}"]`).waitFor();

    // Signing out ends the session on this phone.
    await submit(page, page.locator(`form[action="${root}/auth/logout"]`), new RegExp(root.replace(/[/]/g, '\\/') + '$'));
    await page.goto(u + root + '/profile');
    await page.locator(`form[action="${root}/auth/start"]`).waitFor();
  } finally {
    await guest.close();
    await staff.close();
    await server.stop();
  }
});
