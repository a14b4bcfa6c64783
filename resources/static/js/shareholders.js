// The ownership split form: rows added and removed in place, and the total of the typed
// percentages as they are typed. The server reads the rows by position and checks them again.
(function () {
  'use strict';
  const form = document.querySelector('[data-role=split-form]');
  if (!form) return;
  const tbody = form.querySelector('[data-role=split-rows] tbody');
  const total = form.querySelector('[data-role=split-total]');

  // "33,34" is 33.34, blank is 0; anything else counts as nothing until it is a number.
  const percent = (text) => {
    const t = String(text || '').trim().replace(',', '.');
    if (t === '') return 0;
    const v = Number(t);
    return Number.isFinite(v) ? v : NaN;
  };

  function refresh() {
    let sum = 0;
    for (const input of tbody.querySelectorAll('input[name=share_pct]')) sum += percent(input.value);
    total.textContent = Number.isFinite(sum) ? sum.toFixed(2) : '—';
  }

  function blankRow() {
    const rows = tbody.querySelectorAll('[data-role=split-row]');
    const row = rows[rows.length - 1].cloneNode(true);
    for (const input of row.querySelectorAll('input')) input.value = '';
    return row;
  }

  form.querySelector('[data-role=add-row]').addEventListener('click', () => {
    const row = blankRow();
    tbody.appendChild(row);
    row.querySelector('input[name=code]').focus();
    refresh();
  });
  tbody.addEventListener('click', (e) => {
    const button = e.target.closest('[data-role=remove-row]');
    if (!button) return;
    const row = button.closest('[data-role=split-row]');
    // The last row stays as an empty one, so a row can always be added from it.
    if (tbody.querySelectorAll('[data-role=split-row]').length === 1) tbody.appendChild(blankRow());
    row.remove();
    refresh();
  });
  tbody.addEventListener('input', refresh);
  refresh();
})();
