// The expense form: the employee fields only for the salary and bonus accounts (the settle
// field only for salaries), the chosen employee's salary, paid and remaining this month and
// outstanding advance beside them, and no party for a payment to an employee. Without the
// script every field shows; the server checks everything again.
(function () {
  'use strict';
  const form = document.querySelector('[data-role=expense-form]');
  if (!form) return;
  const coa = form.elements.namedItem('coa_code');
  const employee = form.elements.namedItem('employee_id');
  const payroll = form.querySelector('[data-role=payroll-fields]');
  const settle = form.querySelector('[data-role=settle-field]');
  const party = form.querySelector('[data-role=party-field]');
  const figures = form.querySelector('[data-role=employee-figures]');

  function showFigures() {
    const o = employee.selectedOptions[0];
    if (!o || !o.value) {
      figures.hidden = true;
      return;
    }
    for (const k of ['salary', 'paid', 'remaining', 'adv'])
      figures.querySelector('[data-role=' + k + ']').textContent = o.dataset[k];
    figures.hidden = false;
    const input = settle.querySelector('input');
    input.max = o.dataset.advRaw;
  }

  function showFields() {
    const kind = coa.selectedOptions[0] ? coa.selectedOptions[0].dataset.payroll : undefined;
    payroll.hidden = !kind;
    settle.hidden = kind !== 'salary';
    party.hidden = !!kind;
    employee.required = !!kind;
    showFigures();
  }

  coa.addEventListener('change', showFields);
  employee.addEventListener('change', showFigures);
  showFields();
})();
