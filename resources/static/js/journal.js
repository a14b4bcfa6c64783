// The journal form: lines added and removed, the money-account picker on cash and bank
// lines (only the accounts of that ledger account offered), and the totals as you type with
// whether they balance. Every line keeps all four fields, so the lists stay aligned by
// position; the server checks everything again.
(function () {
  'use strict';
  const form = document.querySelector('[data-role=journal-form]');
  if (!form) return;
  const tbody = form.querySelector('[data-role=lines] tbody');
  const template = document.getElementById('journal-line');
  const addButton = form.querySelector('[data-role=add-line]');
  const totalDebit = form.querySelector('[data-role=total-debit]');
  const totalCredit = form.querySelector('[data-role=total-credit]');
  const state = form.querySelector('[data-role=balance]');

  // Amounts in whole cents, as the server keeps them.
  const cents = (text) => {
    const t = String(text ?? '').trim();
    const v = t === '' ? 0 : Number(t);
    return Number.isFinite(v) ? Math.round(v * 100) : NaN;
  };
  const money = (c) => (c / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

  function refreshTotals() {
    let debit = 0;
    let credit = 0;
    let broken = false;
    for (const row of tbody.querySelectorAll('[data-role=line]')) {
      if (!row.querySelector('[data-field=coa_code]').value) continue;
      const d = cents(row.querySelector('[data-field=debit]').value);
      const c = cents(row.querySelector('[data-field=credit]').value);
      if (Number.isNaN(d) || Number.isNaN(c)) broken = true;
      else { debit += d; credit += c; }
    }
    totalDebit.textContent = money(debit);
    totalCredit.textContent = money(credit);
    const balanced = !broken && debit === credit && debit > 0;
    state.textContent = balanced
      ? form.dataset.balanced
      : form.dataset.difference.replace('{amount}', money(Math.abs(debit - credit)));
    state.classList.toggle('off', !balanced);
  }

  // The money-account picker shows on a 1000 or 1100 line with that account's money
  // accounts; elsewhere it is hidden and empty. A line turned to one by hand gets the money
  // account when there is only one.
  function refreshMoney(row, chosenByHand) {
    const coa = row.querySelector('[data-field=coa_code]');
    const pick = row.querySelector('[data-field=account_id]');
    const code = coa.value;
    const isMoney = coa.selectedOptions[0]?.dataset.money === '1';
    pick.hidden = !isMoney;
    row.querySelector('[data-role=money-cell]').classList.toggle('empty-cell', !isMoney);
    for (const o of pick.options) if (o.value) o.hidden = o.dataset.coa !== code;
    const chosen = pick.selectedOptions[0];
    if (!isMoney || (chosen && chosen.hidden)) pick.value = '';
    if (chosenByHand && isMoney && !pick.value) {
      const only = [...pick.options].filter((o) => o.value && !o.hidden);
      if (only.length === 1) pick.value = only[0].value;
    }
  }

  function wire(row) {
    row.querySelector('[data-field=coa_code]').addEventListener('change', () => {
      refreshMoney(row, true);
      refreshTotals();
    });
    for (const f of ['debit', 'credit'])
      row.querySelector('[data-field=' + f + ']').addEventListener('input', refreshTotals);
    row.querySelector('[data-role=remove-line]').addEventListener('click', () => {
      const next = row.nextElementSibling || row.previousElementSibling;
      row.remove();
      while (tbody.querySelectorAll('[data-role=line]').length < 2) addLine();
      refreshTotals();
      (next?.querySelector('[data-field=coa_code]') || addButton).focus();
    });
    refreshMoney(row, false);
  }

  function addLine() {
    const row = template.content.firstElementChild.cloneNode(true);
    tbody.appendChild(row);
    wire(row);
    return row;
  }

  for (const row of tbody.querySelectorAll('[data-role=line]')) wire(row);
  addButton.hidden = false;
  addButton.addEventListener('click', () => {
    addLine().querySelector('[data-field=coa_code]').focus();
    refreshTotals();
  });
  refreshTotals();
})();
