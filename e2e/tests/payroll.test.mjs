// The back office's money going out, through the real pages: the owner pays the rent as an
// expense, gives an employee an advance, is refused terminating them while it is open (the
// reason beside the date), pays the salary that settles the advance, and then terminates.
// The expense and employee pages pass the accessibility check at both widths on the way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser, setUpShop, submit } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';

const shared = serverAndBrowser();

// The shown figure of a [data-role] element, as text.
async function figure(page, role) {
  return (await page.locator(`[data-role=${role}]`).first().textContent()).trim();
}

test('pay rent, an advance and the salary that settles it; terminate waits for it', async () => {
  const u = shared.server.url;
  const context = await shared.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const shots = process.env.QM_SHOTS;
  const shot = async (name) => {
    if (!shots) return;
    for (const [w, h] of [[1280, 900], [360, 740]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: `${shots}/${name}-${w}.png`, fullPage: true });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  };
  try {
    await setUpShop(page, u);

    // Money in the till first: an adjustment on the accounts page.
    await page.goto(u + '/accounts');
    const cashRow = page.locator('table[data-role=accounts] tr', { has: page.locator('input[name=code][value=CASH]') });
    await cashRow.locator('details summary').click();
    const adjust = cashRow.locator('form[data-role=adjust]');
    await adjust.locator('input[name=amount_tmt]').fill('2000');
    await submit(page, adjust, /\/accounts$/);

    await page.goto(u + '/expenses');
    await auditPage(page, '/expenses empty');
    await page.goto(u + '/employees');
    await auditPage(page, '/employees empty');

    // A new employee through the form.
    await Promise.all([page.waitForURL(/\/employees\/new$/), page.click('[data-role=new-employee]')]);
    await auditPage(page);
    const edit = page.locator('form[data-role=edit-form]');
    await edit.locator('input[name=full_name]').fill('Aýna Berdiýewa');
    await edit.locator('input[name=position]').fill('Barista');
    await edit.locator('input[name=monthly_salary_tmt]').fill('1000');
    await submit(page, edit, /\/employees\/\d+$/);
    const record = page.url();
    assert.equal(await figure(page, 'remaining'), '1,000.00');

    // The rent, as an expense.
    await page.goto(u + '/expenses/new');
    const form = page.locator('form[data-role=expense-form]');
    assert.equal(await form.locator('[data-role=payroll-fields]').isHidden(), true);
    await form.locator('select[name=coa_code]').selectOption('6200');
    await form.locator('input[name=amount_tmt]').fill('450');
    await form.locator('input[name=notes]').fill('Rent for the month');
    await auditPage(page, '/expenses/new filled');
    await shot('expense_new');
    await submit(page, form, /\/expenses$/);
    const rent = page.locator('table[data-role=expenses] tr[data-kind=expense]');
    assert.equal(await rent.count(), 1);
    assert.match(await rent.textContent(), /6200/);
    assert.equal((await page.locator('[data-role=month-total]').textContent()).trim(), '450.00');
    await auditPage(page, '/expenses with a row');
    await shot('expenses');

    // An advance from the employee's page.
    await page.goto(record);
    await page.locator('details[data-role=advance] summary').click();
    const advance = page.locator('form[data-role=advance-form]');
    await advance.locator('input[name=amount_tmt]').fill('300');
    await submit(page, advance, /\/employees\/\d+$/);
    assert.equal(await figure(page, 'advance-balance'), '300.00');

    // Terminating now is refused, with the reason beside the date and the notes kept.
    await page.locator('details[data-role=terminate] summary').click();
    const terminate = page.locator('form[data-role=terminate-form]');
    await terminate.locator('input[name=termination_notes]').fill('Moving to Mary');
    await submit(page, terminate, /\/employees\/\d+$/);
    assert.match(await page.locator('#err-term-terminated_at').textContent(), /still has 300\.00 TMT outstanding advance/);
    assert.equal(await page.locator('input[name=termination_notes]').inputValue(), 'Moving to Mary');
    await auditPage(page, 'employee with a refused termination');
    await shot('employee_refused');

    // The salary, on the expense form's salary account, settling the whole advance: the form
    // shows what the employee owes and what is left of the month.
    await page.goto(u + '/expenses/new');
    await form.locator('select[name=coa_code]').selectOption('6100');
    await form.locator('select[name=employee_id]').selectOption({ label: 'Aýna Berdiýewa (E-0001)' });
    const figures = form.locator('[data-role=employee-figures]');
    await figures.waitFor();
    assert.equal((await figures.locator('[data-role=adv]').textContent()).trim(), '300.00');
    assert.equal((await figures.locator('[data-role=remaining]').textContent()).trim(), '1,000.00');
    await form.locator('input[name=amount_tmt]').fill('1000');
    await form.locator('input[name=settle_advance_tmt]').fill('300');
    await auditPage(page, '/expenses/new for a salary');
    await shot('expense_salary');
    await submit(page, form, /\/expenses$/);
    assert.equal(await page.locator('table[data-role=expenses] tr[data-kind=salary]').count(), 1);
    // The salary's own page names the employee and the part settled from the advance.
    await Promise.all([page.waitForURL(/\/payments\/\d+$/),
      page.locator('table[data-role=expenses] tr[data-kind=salary] a').click()]);
    assert.equal((await page.locator('[data-role=settled]').textContent()).trim(), '300.00');
    await auditPage(page, 'salary detail');

    await page.goto(record);
    assert.doesNotMatch(await figure(page, 'advance-balance'), /\d/, 'nothing owed');
    assert.equal(await figure(page, 'paid'), '1,000.00');
    await page.locator('details[data-role=terminate] summary').click();
    await submit(page, page.locator('form[data-role=terminate-form]'), /\/employees\/\d+$/);
    await page.locator('[data-role=terminated]').waitFor();
    await auditPage(page, 'terminated employee');
    await shot('employee');
    await page.goto(u + '/employees');
    await auditPage(page, '/employees with a row');
    await shot('employees');

    // The till paid out 450 + 300 + 700.
    await page.goto(u + '/accounts');
    assert.equal((await cashRow.locator('[data-role=balance]').textContent()).trim(), '550.00');
  } finally {
    await context.close();
  }
});
