// A page through the whole pipeline in a real browser: the base layout, the language
// switcher (a form post answered by a redirect back), translated text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, text } from '../lib/harness.mjs';
import { checkA11y } from '../lib/a11y.mjs';

let server, browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('the language switcher translates the page and keeps the choice', async () => {
  const page = await browser.newPage({ locale: 'fr-FR' });
  await page.goto(server.url + '/setup');
  // No choice yet and a French browser: the default language.
  assert.equal(await page.getAttribute('html', 'lang'), 'tk');
  assert.equal((await page.textContent('h1')).trim(), text('setup.heading', 'tk'));
  await checkA11y(page);

  await page.click('.lang-switch button[value="en"]');
  await page.waitForSelector('html[lang="en"]');
  assert.equal(new URL(page.url()).pathname, '/setup');
  assert.equal((await page.textContent('h1')).trim(), text('setup.heading', 'en'));
  assert.equal((await page.textContent('form[action="/setup"] button')).trim(), text('setup.cta', 'en'));

  await page.click('.lang-switch button[value="ru"]');
  await page.waitForSelector('html[lang="ru"]');
  assert.equal((await page.textContent('h1')).trim(), text('setup.heading', 'ru'));
  assert.equal(await page.getAttribute('.lang-switch button[value="ru"]', 'aria-current'), 'true');
  await checkA11y(page);

  // The choice lives in the signed session: a reload keeps it.
  await page.reload();
  assert.equal((await page.textContent('h1')).trim(), text('setup.heading', 'ru'));
  await page.close();
});

test('a page that does not exist shows the error page with a way back', async () => {
  const page = await browser.newPage();
  const res = await page.goto(server.url + '/no/such/page');
  assert.equal(res.status(), 404);
  assert.match(await page.textContent('h1'), /404/);
  assert.equal(await page.getAttribute('.error-page a.btn', 'href'), '/dashboard');
  await checkA11y(page);
  await page.close();
});

test('the API documentation works offline from the route table', async () => {
  const page = await browser.newPage();
  const external = [];
  page.on('request', (r) => { if (!r.url().startsWith(server.url)) external.push(r.url()); });
  await page.goto(server.url + '/docs');
  await page.waitForSelector('details.op');
  const paths = await page.$$eval('details.op code', (els) => els.map((e) => e.textContent));
  assert.ok(paths.includes('/settings/lang'));
  assert.ok(paths.includes('/login'));
  assert.deepEqual(external, []);
  await checkA11y(page);
  await page.close();
});
