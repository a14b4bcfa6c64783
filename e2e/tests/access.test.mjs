// The first journeys through the real pages: a new desktop installation set up and
// signed into, and two cloud companies with the same name kept apart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, text } from '../lib/harness.mjs';
import { checkA11y } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function signIn(page, url, { company, username, password }) {
  await page.goto(url + '/login');
  if (company !== undefined) await page.fill('input[name=company]', company);
  await page.fill('input[name=username]', username);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL('**/dashboard'), page.click('form[action="/login"] button[type=submit]')]);
}

async function signOut(page) {
  await Promise.all([page.waitForURL('**/login'), page.click('form[action="/logout"] button')]);
}

test('desktop: setup wizard, staff pages, sign out and in again', async () => {
  const server = await startServer();
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  try {
    await page.goto(server.url + '/');
    assert.equal(new URL(page.url()).pathname, '/setup');
    assert.equal((await page.textContent('h1')).trim(), text('setup.heading', 'en'));
    await checkA11y(page);

    await page.fill('input[name=company]', 'Çaýhana <Ýyldyz>');
    await page.fill('input[name=full_name]', 'Aýna Owner');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'secret-1');
    await page.fill('input[name=currency]', 'tmt');
    await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);
    assert.match(await page.textContent('.flashes'), new RegExp(text('setup.done', 'en').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));

    await page.goto(server.url + '/dashboard');
    assert.equal((await page.textContent('.brand')).trim(), 'Çaýhana <Ýyldyz>');
    const sections = await page.$$eval('nav.sections a[data-section]', (els) => els.map((e) => e.dataset.section));
    // The owner holds every section, each with pages of their own.
    assert.deepEqual(sections, ['sales', 'warehouse', 'parties', 'money', 'reports', 'admin']);
    await checkA11y(page);
    assert.equal((await page.textContent('nav.sections a[data-section=admin]')).trim(), text('grp.admin', 'en'));

    await signOut(page);
    await page.goto(server.url + '/dashboard');
    assert.equal(new URL(page.url()).pathname, '/login');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'wrong');
    await page.click('form[action="/login"] button[type=submit]');
    await page.waitForSelector('.flash-danger');
    assert.match(await page.textContent('.flash-danger'), /Invalid username or password/);
    await checkA11y(page);

    await signIn(page, server.url, { username: ' OWNER', password: 'secret-1' });
    assert.equal((await page.textContent('.who')).trim(), 'Aýna Owner');
    await page.goto(server.url + '/setup');
    assert.equal(new URL(page.url()).pathname, '/dashboard');  // the wizard is closed for good
  } finally {
    await context.close();
    await server.stop();
  }
});

test('cloud: two companies with one name get their own sign-in IDs and data', async () => {
  const server = await startServer({ cloud: true });
  const ids = [];
  try {
    for (const owner of ['first', 'second']) {
      const context = await browser.newContext({ locale: 'en-US' });
      const page = await context.newPage();
      await page.goto(server.url + '/');
      assert.equal(new URL(page.url()).pathname, '/start');
      await checkA11y(page);
      await page.fill('input[name=company]', 'Kofe Öý');
      await page.fill('input[name=username]', owner);
      await page.fill('input[name=password]', 'password-' + owner);
      await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/start"] button[type=submit]')]);
      const flash = await page.textContent('.flashes');
      const m = flash.match(/sign-in ID is: ([a-z0-9-]+)/);
      assert.ok(m, flash);
      ids.push(m[1]);
      await context.close();
    }
    assert.deepEqual(ids, ['kofe-oy', 'kofe-oy-2']);

    for (const [i, owner] of ['first', 'second'].entries()) {
      const context = await browser.newContext({ locale: 'en-US' });
      const page = await context.newPage();
      // Each company's own credentials do not open the other one.
      await page.goto(server.url + '/login');
      await page.fill('input[name=company]', ids[1 - i]);
      await page.fill('input[name=username]', owner);
      await page.fill('input[name=password]', 'password-' + owner);
      await page.click('form[action="/login"] button[type=submit]');
      await page.waitForSelector('.flash-danger');
      assert.match(await page.textContent('.flash-danger'), /Invalid company, username or password/);

      await signIn(page, server.url, { company: ids[i], username: owner, password: 'password-' + owner });
      assert.equal((await page.textContent('.who')).trim(), owner);
      assert.equal((await page.textContent('.brand')).trim(), 'Kofe Öý');
      await signOut(page);
      // The sign-in form remembers the company ID.
      assert.equal(await page.inputValue('input[name=company]'), ids[i]);
      await context.close();
    }
  } finally {
    await server.stop();
  }
});
