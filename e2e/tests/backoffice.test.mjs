// A month of a café's back office, as the owner does it through the pages: the partners'
// 60/40 split and their capital into the bank, the rent paid as an expense, an employee's
// advance and the salary that settles it, a journal entry that takes cash from the bank to
// the till, a stock count with a shortage and a surplus, a dividend; then the ledger rebuilt
// from its page (its progress shown while a till holds the write lock) to the same balances,
// the balance sheet's reconciliation all zero and the books checker clean. The stock and the
// month's till sales are seeded through the JSON calls the purchase form and the till make.
// Every page of the month passes the accessibility check at a desktop's and a phone's width
// as the owner leaves it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { serverAndBrowser, setUpShop, submit, call, serverBinary } from '../lib/harness.mjs';
import { auditPage, PHONE, DESKTOP } from '../lib/a11y.mjs';

const shared = serverAndBrowser();

// A second program holding the shop file's write lock until release() is called, as a busy
// till would hold it.
async function holdWriteLock(db) {
  const child = spawn('sqlite3', [db], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => { out += c; });
  child.stdin.write('PRAGMA busy_timeout=10000;\nBEGIN IMMEDIATE;\nSELECT \'held\';\n');
  await new Promise((resolve, reject) => {
    child.stdout.on('data', () => { if (out.includes('held')) resolve(); });
    child.on('exit', (code) => reject(new Error('sqlite3 exited with ' + code)));
  });
  return {
    release: () => new Promise((resolve) => {
      child.removeAllListeners('exit');
      child.on('exit', resolve);
      child.stdin.end('ROLLBACK;\n.quit\n');
    }),
  };
}

function sql(db, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, statement], { encoding: 'utf8' }).trim();
}

// The ledger's net per account, as a trial balance would show it.
const trialBalance = (db) => sql(db, "SELECT coa_code || ' ' || printf('%.2f', SUM(debit_tmt) - SUM(credit_tmt)) " +
  'FROM gl_entry GROUP BY coa_code HAVING ABS(SUM(debit_tmt) - SUM(credit_tmt)) > 0.001 ORDER BY coa_code');

// Chooses the option of a select whose text holds the given words (the money-account
// pickers show the balance after the name).
async function choose(select, words) {
  const value = await select.locator('option', { hasText: words }).first().getAttribute('value');
  await select.selectOption(value);
}

// Opens a folded part of a page unless it is open already.
async function unfold(details) {
  if (!(await details.evaluate((d) => d.open))) await details.locator('summary').first().click();
}

// The way an owner gets to a page: the section in the top bar, then the page's card.
async function openFromMenu(page, section, path) {
  await Promise.all([page.waitForURL(new RegExp('/' + section + '$')), page.click(`nav.sections a[data-section=${section}]`)]);
  await Promise.all([page.waitForURL(new RegExp(path.replace(/[/-]/g, '\\$&') + '$')), page.click(`a.page-card[href="${path}"]`)]);
}

const shown = async (locator) => (await locator.first().textContent()).trim();

test("a café's month: capital, rent, payroll, a journal entry, a stock count, a dividend, the rebuild", async () => {
  const context = await shared.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = shared.server.url;
  const db = join(shared.server.dataDir, 'quillmar.db');
  try {
    await setUpShop(page, u, { fullName: 'Aýna Owner' });

    // ---- seeded: the stock bought on credit and the month's till sales in cash ----------
    const items = {};
    for (const [key, name] of [['beans', 'Coffee beans'], ['milk', 'Milk']]) {
      const made = await page.evaluate(async (n) => (await fetch('/items/save', {
        method: 'POST', body: new URLSearchParams({ name: n, retail_tmt: '10' }),
      })).url, name);
      items[key] = Number(new URL(made).pathname.split('/').pop());
    }
    const supplier = await page.evaluate(async () => (await fetch('/parties/new', {
      method: 'POST', body: new URLSearchParams({ type: 'S', name: 'Beans & Co' }),
    })).status);
    assert.ok(supplier < 400, 'supplier answered ' + supplier);
    await page.goto(u + '/suppliers');
    const supplierId = Number((await page.locator('table[data-role=parties] tr', { hasText: 'Beans & Co' })
      .locator('a').first().getAttribute('href')).split('/').pop());
    await page.goto(u + '/purchases/new');
    const warehouseId = await page.evaluate(() =>
      document.getElementById('purchase-line').content.querySelector('[data-field=warehouse_id] option').value);
    const bought = await call(page, 'POST', '/purchases/save', {
      supplier_id: String(supplierId), doc_date: '', currency: '', fx_rate: '1', paid_tmt: '0', notes: 'Opening delivery',
      lines: [{ item_id: String(items.beans), warehouse_id: warehouseId, qty: '20', unit_cost: '40' },
        { item_id: String(items.milk), warehouse_id: warehouseId, qty: '40', unit_cost: '3' }],
    });
    assert.equal(bought.status, 200, JSON.stringify(bought.data));
    await page.goto(u + '/accounts');
    const accountRow = (code) => page.locator('table[data-role=accounts] tr', { has: page.locator(`input[name=code][value=${code}]`) });
    const cashId = Number(await accountRow('CASH').getAttribute('data-account-id'));
    // 6 kg and 4 kg of beans at 100, 10 l of milk at 8 twice: 1,160 into the till.
    for (const beans of [6, 4]) {
      const total = beans * 100 + 80;
      const sold = await call(page, 'POST', '/sales/create', {
        lines: [{ item_id: items.beans, qty: beans, unit_price: 100 }, { item_id: items.milk, qty: 10, unit_price: 8 }],
        payments: [{ method: 'cash', amount: total, account_id: cashId }], cash_received: total,
      });
      assert.equal(sold.status, 200, JSON.stringify(sold.data));
    }

    // ---- the partners: a 60/40 split, then 10,000 of capital into the bank --------------
    await openFromMenu(page, 'money', '/shareholders');
    const split = page.locator('form[data-role=split-form]');
    const rows = split.locator('tr[data-role=split-row]');
    await rows.nth(0).locator('input[name=code]').fill('AK');
    await rows.nth(0).locator('input[name=name]').fill('Akmyrat');
    await rows.nth(0).locator('input[name=share_pct]').fill('60');
    await split.locator('[data-role=add-row]').click();
    await rows.nth(1).locator('input[name=code]').fill('BE');
    await rows.nth(1).locator('input[name=name]').fill('Berdi');
    await rows.nth(1).locator('input[name=share_pct]').fill('40');
    assert.equal(await split.locator('[data-role=split-total]').textContent(), '100.00');
    await submit(page, split, /\/shareholders$/);
    const partner = (code) => page.locator(`table[data-role=shareholders] tr[data-code=${code}]`);
    assert.equal(await shown(partner('AK').locator('[data-role=share]')), '60.00');
    assert.equal(await shown(partner('BE').locator('[data-role=share]')), '40.00');
    const inject = page.locator('form[data-role=inject-form]');
    await choose(inject.locator('select[name=account_id]'), '(BANK)');
    await inject.locator('input[name=amount]').fill('10000');
    await inject.locator('input[name=notes]').fill('The partners open the café');
    await submit(page, inject, /\/shareholders$/);
    assert.match(await page.locator('.flashes').textContent(), /Capital injection recorded/);
    assert.equal(await shown(partner('AK').locator('[data-role=capital-tmt]')), '6,000.00');
    assert.equal(await shown(partner('BE').locator('[data-role=capital-tmt]')), '4,000.00');

    // ---- the rent, as an expense from the bank ---------------------------------------
    await openFromMenu(page, 'money', '/expenses');
    await Promise.all([page.waitForURL(/\/expenses\/new$/), page.click('[data-role=new-expense]')]);
    const expense = page.locator('form[data-role=expense-form]');
    await expense.locator('select[name=coa_code]').selectOption('6200');
    await expense.locator('input[name=amount_tmt]').fill('3000');
    await choose(expense.locator('select[name=account_id]'), '(BANK)');
    assert.equal(await expense.locator('select[name=method]').inputValue(), 'bank', 'paid from the bank, by bank');
    await expense.locator('input[name=notes]').fill('Rent for the month');
    await submit(page, expense, /\/expenses$/);
    assert.match(await page.locator('.flashes').textContent(), /Expense saved/);
    const rent = page.locator('table[data-role=expenses] tr[data-kind=expense]');
    assert.equal(await rent.count(), 1);
    assert.match(await rent.textContent(), /6200[\s\S]*Rent for the month[\s\S]*3,000\.00/);

    // ---- an employee: hired, an advance of 300, then the salary of 1,000 settling it ----
    await openFromMenu(page, 'money', '/employees');
    await Promise.all([page.waitForURL(/\/employees\/new$/), page.click('[data-role=new-employee]')]);
    const hire = page.locator('form[data-role=edit-form]');
    await hire.locator('input[name=full_name]').fill('Aýna Berdiýewa');
    await hire.locator('input[name=position]').fill('Barista');
    await hire.locator('input[name=monthly_salary_tmt]').fill('1000');
    await submit(page, hire, /\/employees\/\d+$/);
    const record = page.url();
    await unfold(page.locator('details[data-role=advance]'));
    const advance = page.locator('form[data-role=advance-form]');
    await choose(advance.locator('select[name=account_id]'), '(CASH)');
    await advance.locator('input[name=amount_tmt]').fill('300');
    await submit(page, advance, /\/employees\/\d+$/);
    assert.match(await page.locator('.flashes').textContent(), /Advance paid/);
    assert.equal(await shown(page.locator('[data-role=advance-balance]')), '300.00');
    await unfold(page.locator('details[data-role=salary]'));
    const salary = page.locator('form[data-role=salary-form]');
    await choose(salary.locator('select[name=account_id]'), '(CASH)');
    await salary.locator('input[name=amount_tmt]').fill('1000');
    await salary.locator('input[name=settle_advance_tmt]').fill('300');
    await submit(page, salary, /\/employees\/\d+$/);
    assert.match(await page.locator('.flashes').textContent(), /Salary paid/);
    assert.doesNotMatch(await shown(page.locator('[data-role=advance-balance]')), /\d/, 'the advance is settled');
    assert.equal(await shown(page.locator('[data-role=paid]')), '1,000.00');
    await page.goto(u + '/employees');
    const worker = page.locator('table[data-role=employees] tr', { hasText: 'Aýna Berdiýewa' });
    assert.equal(await shown(worker.locator('[data-role=paid]')), '1,000.00');
    assert.equal(await shown(worker.locator('[data-role=advance]')), '0.00');

    // ---- a journal entry: 500 from the bank to the till -----------------------------
    await openFromMenu(page, 'money', '/journal');
    const journal = page.locator('form[data-role=journal-form]');
    const lines = journal.locator('tbody tr[data-role=line]');
    await journal.locator('input[name=memo]').fill('Change for the till from the bank');
    await lines.nth(0).locator('select[name=coa_code]').selectOption('1000');
    await choose(lines.nth(0).locator('select[name=account_id]'), '(CASH)');
    await lines.nth(0).locator('input[name=debit]').fill('500');
    await lines.nth(1).locator('select[name=coa_code]').selectOption('1100');
    await choose(lines.nth(1).locator('select[name=account_id]'), '(BANK)');
    await lines.nth(1).locator('input[name=credit]').fill('500');
    await page.waitForFunction(() => document.querySelector('[data-role=balance]').textContent === 'Balanced');
    await submit(page, journal, /\/journal$/);
    const entry = page.locator('article[data-role=entry]').first();
    assert.match(await entry.locator('h3').textContent(), /^JE-\d{8}-0001$/);
    assert.match(await entry.locator('tbody').textContent(), /1000 — [^·]*·\s*Cash\s*500\.00[\s\S]*1100 — [^·]*·\s*Bank/);

    // ---- the stock count: 2 kg of beans short, 3 l of milk over ---------------------
    await openFromMenu(page, 'warehouse', '/stock-counts');
    await Promise.all([page.waitForURL(/\/stock-counts\/new$/), page.click('[data-role=new-count]')]);
    await page.waitForSelector('#count-form[data-ready="1"]');
    page.on('dialog', (d) => d.accept());
    const countItem = async (search, qty) => {
      await page.fill('[data-role=search]', search);
      const hit = page.locator('[data-role=hits] button').first();
      await hit.waitFor();
      await hit.click();
      const saved = page.waitForResponse((r) => r.url().endsWith('/stock-counts/save') && r.status() === 200);
      await page.keyboard.type(qty);  // the hit puts the cursor in its line's count
      await saved;
    };
    await countItem('beans', '8');
    await countItem('milk', '23');
    await page.waitForSelector('[data-role=save-state][data-state=saved]');
    const counted = await page.$$eval('tr[data-role=line]', (trs) => trs.map((r) => [
      r.querySelector('[data-field=name]').textContent, r.querySelector('[data-field=book]').textContent,
      r.querySelector('[data-field=variance]').textContent]));
    assert.deepEqual(counted, [['Coffee beans', '10', '-2'], ['Milk', '20', '3']]);
    await Promise.all([page.waitForURL(/\/stock-counts\/\d+$/), page.click('[data-role=complete]')]);
    assert.equal(await shown(page.locator('[data-role=shrink]')), '80.00');
    assert.equal(await shown(page.locator('[data-role=surplus]')), '9.00');
    assert.equal(await shown(page.locator('[data-role=net]')), '-71.00');
    const countUrl = page.url();

    // ---- a dividend of 500 to Akmyrat from the bank -----------------------------------
    // First more than the bank holds, on a phone: the form far down the page comes back
    // in view with the reason and what was typed.
    await page.setViewportSize(PHONE);
    await page.goto(u + '/shareholders');
    const dividend = page.locator('form[data-role=dividend-form]');
    await dividend.locator('select[name=shareholder_code]').selectOption('AK');
    await choose(dividend.locator('select[name=account_id]'), '(BANK)');
    await dividend.locator('input[name=amount_tmt]').fill('50000');
    await submit(page, dividend, /\/shareholders$/);
    const reason = page.locator('[data-role=dividend-error]');
    assert.match(await reason.textContent(), /Cannot pay 50,000\.00 TMT from Bank \(BANK\)/);
    const box = await reason.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= PHONE.height, `the reason is in view (at ${box.y})`);
    assert.equal(await dividend.locator('input[name=amount_tmt]').inputValue(), '50000');
    assert.equal(await dividend.locator('select[name=shareholder_code]').inputValue(), 'AK');
    assert.match(await dividend.locator('select[name=account_id] option:checked').textContent(), /\(BANK\)/);
    await page.setViewportSize(DESKTOP);
    await dividend.locator('input[name=amount_tmt]').fill('500');
    await submit(page, dividend, /\/shareholders$/);
    assert.match(await page.locator('.flashes').textContent(), /Dividend paid/);
    assert.equal(await shown(partner('AK').locator('[data-role=dividends]')), '500.00');
    assert.equal(await shown(partner('AK').locator('[data-role=capital-tmt]')), '6,000.00');
    assert.equal(await page.locator('table[data-role=equity-txns] tbody tr').count(), 2);
    // Retained earnings: 1,160 of sales − 460 of their cost − 3,000 rent − 1,000 salary
    // − 80 short + 9 over − the 500 paid out; each partner's equity is their capital and
    // their share of it.
    assert.equal(await shown(page.locator('[data-role=re-total]')), '-3,871.00');
    assert.equal(await shown(partner('AK').locator('[data-role=equity]')), '3,677.40');
    assert.equal(await shown(partner('BE').locator('[data-role=equity]')), '2,451.60');

    // ---- the money where the owner looks: 1,160 − 300 − 700 + 500 in the till,
    // 10,000 − 3,000 − 500 − 500 in the bank ------------------------------------------
    await page.goto(u + '/accounts');
    assert.equal(await shown(accountRow('CASH').locator('[data-role=balance]')), '660.00');
    assert.equal(await shown(accountRow('BANK').locator('[data-role=balance]')), '6,000.00');

    // ---- the rebuild, followed on its page while a till holds the write lock --------
    const live = trialBalance(db);
    const [liveRows, liveDebit] = sql(db, "SELECT COUNT(*) || '|' || printf('%.2f', SUM(debit_tmt)) FROM gl_entry").split('|');
    await openFromMenu(page, 'reports', '/reports/gl/rebuild');
    await page.click('[data-role=rebuild-confirm] summary');
    const lock = await holdWriteLock(db);
    let released = false;
    try {
      await Promise.all([page.waitForEvent('load'), page.locator('[data-role=rebuild-start]').click()]);
      await page.waitForSelector('[data-role=rebuild-running] progress[data-role=rebuild-progress]');
      await page.waitForResponse((r) => r.url().endsWith('/reports/gl/rebuild/status') && r.status() === 200);
      await lock.release();
      released = true;
    } finally {
      if (!released) await lock.release();
    }
    await page.waitForSelector('[data-role=rebuild-result]', { timeout: 30000 });
    // 2 sales, 1 purchase, the expense, advance, salary and dividend.
    assert.equal(await shown(page.locator('[data-role=rebuild-summary]')),
      `Ledger rebuilt — sales: 2, purchases: 1, payments: 4, entries: ${liveRows}.`);
    const money = (v) => Number(v).toLocaleString('en-US', { minimumFractionDigits: 2 });
    assert.equal(await shown(page.locator('[data-role=rebuild-debit]')), money(liveDebit));
    assert.equal(await shown(page.locator('[data-role=rebuild-credit]')), money(liveDebit));
    assert.equal(trialBalance(db), live, 'the rebuilt ledger holds what the documents posted live');

    // ---- the balance sheet: balanced, and every control account agrees with its
    // subledger (customers, suppliers, stock, money, advances, capital) ---------------
    await openFromMenu(page, 'reports', '/reports/balance-sheet');
    assert.equal(await page.locator('[data-role=balanced]').getAttribute('class'), 'balance-state');
    assert.equal(await page.locator('section[data-role=recon]').getAttribute('data-reconciled'), 'yes');
    const deltas = await page.locator('table[data-role=recon-rows] [data-role=delta]').allTextContents();
    assert.ok(deltas.length > 5, 'the reconciliation has its rows');
    assert.deepEqual(deltas.map((d) => d.trim()).filter((d) => d !== '0.00'), [], 'every difference is zero');

    // ---- the books: the checker finds nothing -----------------------------------------
    const books = execFileSync(serverBinary(), ['--check-books', db],
      { encoding: 'utf8', env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    assert.match(books, /no violations/);

    // ---- the month's pages as the owner leaves them, at both widths -------------------
    for (const path of ['/reports/gl/rebuild', '/expenses', '/expenses/new', '/employees', record, '/journal',
      '/shareholders', '/stock-counts', countUrl, '/stock-counts/new', '/accounts']) {
      await page.goto(path.startsWith('http') ? path : u + path);
      await auditPage(page);
    }
  } finally {
    await context.close();
  }
});
