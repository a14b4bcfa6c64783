// A backup downloaded, the data changed, the backup restored: everyone signs in again and
// finds the data as they were.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startServer, launchBrowser, text, submit } from '../lib/harness.mjs';
import { checkA11y } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function signIn(page, url, username, password) {
  await page.goto(url + '/login');
  await page.fill('input[name=username]', username);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL('**/dashboard'), page.click('form[action="/login"] button[type=submit]')]);
}

test('desktop: download a backup, change an item, restore it, sign in again', async () => {
  const server = await startServer();
  const context = await browser.newContext({ locale: 'en-US', acceptDownloads: true });
  const page = await context.newPage();
  const u = server.url;
  try {
    await page.goto(u + '/setup');
    await page.fill('input[name=company]', 'Kofe Öý');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'secret-1');
    await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);

    await page.goto(u + '/items/new');
    let form = page.locator('form[data-role=item-form]');
    await form.locator('input[name=name]').fill('Green tea');
    await form.locator('input[name=retail_tmt]').fill('25');
    await submit(page, form, /\/items\/\d+$/);
    const itemUrl = page.url();

    // The backup page: status, "back up now", and the download.
    await page.goto(u + '/settings/backup');
    await checkA11y(page);
    await Promise.all([page.waitForURL('**/settings/backup'), page.click('[data-role=backup-now]')]);
    assert.match(await page.textContent('.flashes'), new RegExp(text('bk.auto_done', 'en')));
    assert.match(await page.textContent('[data-role=backup-recent]'), /quillmar-kofe-oy-\d{8}-\d{6}\.db/);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-role=backup-download]')]);
    assert.match(download.suggestedFilename(), /^quillmar-kofe-oy-\d{4}-\d{2}-\d{2}\.db$/);
    const saved = await download.path();
    assert.equal(readFileSync(saved).subarray(0, 15).toString(), 'SQLite format 3');

    // The item changes after the backup.
    await page.goto(itemUrl);
    form = page.locator('form[data-role=item-form]');
    await form.locator('input[name=name]').fill('Black tea');
    await submit(page, form, /\/items\/\d+$/);
    await page.goto(u + '/items');
    assert.match(await page.textContent('main'), /Black tea/);

    // A restore without the confirmation word is refused and changes nothing.
    await page.goto(u + '/settings/backup');
    let restore = page.locator('form[action="/settings/backup/restore"]');
    await restore.locator('input[type=file]').setInputFiles(saved);
    await restore.locator('input[name=confirm]').fill('yes');
    await submit(page, restore, /\/settings\/backup$/);
    assert.match(await page.textContent('.flash-danger'), new RegExp(text('bk.confirm_needed', 'en')));

    // The real restore signs everyone out.
    restore = page.locator('form[action="/settings/backup/restore"]');
    await restore.locator('input[type=file]').setInputFiles(saved);
    await restore.locator('input[name=confirm]').fill('restore');
    await submit(page, restore, /\/login$/);
    assert.match(await page.textContent('.flashes'), new RegExp(text('bk.restored', 'en')));
    await page.goto(u + '/items');
    assert.equal(new URL(page.url()).pathname, '/login');

    await signIn(page, u, 'owner', 'secret-1');
    await page.goto(u + '/items');
    const list = await page.textContent('main');
    assert.match(list, /Green tea/);
    assert.doesNotMatch(list, /Black tea/);
  } finally {
    await context.close();
    await server.stop();
  }
});
