// The purchase form: lines with an item search, totals as you type, and the save as one
// JSON call. The server checks everything again; this only helps the typing.
(function () {
  'use strict';
  const form = document.getElementById('purchase-form');
  if (!form) return;
  const data = JSON.parse(form.dataset.form || '{}');
  const field = (name) => form.elements.namedItem(name);
  const tbody = form.querySelector('[data-role=lines] tbody');
  const template = document.getElementById('purchase-line');
  const errorBox = form.querySelector('[data-role=error]');
  const docTotal = form.querySelector('[data-role=doc-total]');

  const number = (text) => {
    const t = String(text ?? '').trim();
    return t === '' ? NaN : Number(t);
  };
  const money = (v) => (Number.isFinite(v) ? v.toFixed(2) : '');

  function refreshTotals() {
    let total = 0;
    for (const row of tbody.querySelectorAll('[data-role=line]')) {
      const v = number(row.querySelector('[data-field=qty]').value) *
        number(row.querySelector('[data-field=unit_cost]').value);
      row.querySelector('[data-role=line-total]').textContent = money(v);
      if (Number.isFinite(v)) total += v;
    }
    docTotal.textContent = money(total);
  }

  function wireSearch(row) {
    const input = row.querySelector('[data-field=item_search]');
    const hidden = row.querySelector('[data-field=item_id]');
    const hits = row.querySelector('[data-role=hits]');
    let timer = null;
    let asked = 0;
    const close = () => { hits.hidden = true; hits.replaceChildren(); };
    input.addEventListener('input', () => {
      hidden.value = '';
      clearTimeout(timer);
      const q = input.value.trim();
      if (!q) return close();
      timer = setTimeout(async () => {
        const mine = ++asked;
        const r = await fetch('/api/items/search?q=' + encodeURIComponent(q), {
          headers: { Accept: 'application/json' },
        });
        if (!r.ok || mine !== asked) return;
        const items = (await r.json()).filter((i) => !i.is_service);
        hits.replaceChildren(...items.map((i) => {
          const li = document.createElement('li');
          const b = document.createElement('button');
          b.type = 'button';
          b.className = 'link';
          b.dataset.itemId = i.id;
          b.textContent = i.code + ' — ' + i.name;
          b.addEventListener('click', () => {
            hidden.value = i.id;
            input.value = b.textContent;
            close();
            row.querySelector('[data-field=qty]').focus();
          });
          li.appendChild(b);
          return li;
        }));
        hits.hidden = items.length === 0;
      }, 150);
    });
  }

  function addLine(line) {
    const row = template.content.firstElementChild.cloneNode(true);
    if (line) {
      row.querySelector('[data-field=item_id]').value = line.item_id;
      row.querySelector('[data-field=item_search]').value = line.item_label || '';
      if (line.warehouse_id != null) row.querySelector('[data-field=warehouse_id]').value = line.warehouse_id;
      row.querySelector('[data-field=qty]').value = line.qty;
      row.querySelector('[data-field=unit_cost]').value = line.unit_cost;
    }
    wireSearch(row);
    row.querySelector('[data-role=remove-line]').addEventListener('click', () => {
      row.remove();
      refreshTotals();
    });
    tbody.appendChild(row);
    refreshTotals();
    return row;
  }

  function collect() {
    const lines = [];
    for (const row of tbody.querySelectorAll('[data-role=line]')) {
      const get = (name) => row.querySelector('[data-field=' + name + ']').value;
      // A row left wholly blank is no line at all.
      if (!get('item_id') && !get('qty').trim() && !get('unit_cost').trim()) continue;
      lines.push({
        item_id: get('item_id'),
        warehouse_id: get('warehouse_id'),
        qty: get('qty'),
        unit_cost: get('unit_cost'),
        retail: get('retail'),
        wholesale: get('wholesale'),
      });
    }
    const body = {
      supplier_id: field('supplier_id').value,
      doc_date: field('doc_date').value,
      currency: field('currency').value,
      fx_rate: field('fx_rate').value,
      pay_account_id: field('pay_account_id').value,
      paid_tmt: field('paid_tmt').value,
      notes: field('notes').value,
      lines,
    };
    if (data.edit) body.replace_purchase_id = data.edit.id;
    return body;
  }

  field('currency').addEventListener('change', () => {
    field('fx_rate').value = field('currency').value === data.primary ? 1 : (data.fx_now || 1);
  });
  // Where a refusal belongs: the line it names ("line 2") and the field its words name, so
  // the message stands beside what has to change. Anything else stays in the box below.
  const FIELD_WORDS = [
    [/supplier/i, 'supplier_id'], [/document date/i, 'doc_date'], [/currency/i, 'currency'],
    [/fx rate/i, 'fx_rate'], [/payment account/i, 'pay_account_id'], [/paid/i, 'paid_tmt'],
  ];
  const LINE_WORDS = [[/item/i, 'item_search'], [/warehouse/i, 'warehouse_id'], [/quantity/i, 'qty'],
    [/unit cost|cost/i, 'unit_cost'], [/sell price/i, 'retail']];
  function clearPlaced() {
    for (const el of form.querySelectorAll('[data-role=field-error]')) el.remove();
    for (const el of form.querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
  }
  function place(text) {
    let target = null;
    const line = /line (\d+)\)/.exec(text);
    if (line) {
      const row = tbody.querySelectorAll('[data-role=line]')[Number(line[1]) - 1];
      const hit = row && LINE_WORDS.find(([re]) => re.test(text));
      target = row && (hit ? row.querySelector(`[data-field=${hit[1]}]`) : row.querySelector('input, select'));
    } else {
      const hit = FIELD_WORDS.find(([re]) => re.test(text));
      target = hit ? field(hit[1]) : null;
    }
    if (!target) return false;
    const note = document.createElement('span');
    note.className = 'field-error';
    note.dataset.role = 'field-error';
    note.setAttribute('role', 'alert');
    note.id = 'purchase-error';
    note.textContent = text;
    target.setAttribute('aria-invalid', 'true');
    target.setAttribute('aria-describedby', note.id);
    target.insertAdjacentElement('afterend', note);
    target.focus();
    return true;
  }

  tbody.addEventListener('input', refreshTotals);
  form.querySelector('[data-role=add-line]').addEventListener('click', () => addLine());

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    errorBox.hidden = true;
    clearPlaced();
    const save = form.querySelector('[data-role=save]');
    if (save) save.disabled = true;
    try {
      const r = await fetch('/purchases/save', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify(collect()),
      });
      const out = await r.json().catch(() => ({}));
      if (r.ok) {
        window.location.href = '/purchases/' + out.purchase_id;
        return;
      }
      const detail = out.detail;
      const text = typeof detail === 'string' ? detail : JSON.stringify(detail ?? r.statusText);
      if (!place(text)) {
        errorBox.textContent = text;
        errorBox.hidden = false;
      }
    } catch (e) {
      errorBox.textContent = String(e);
      errorBox.hidden = false;
    }
    if (save) save.disabled = false;
  });

  const edit = data.edit;
  if (edit) {
    if (edit.supplier_id != null) field('supplier_id').value = edit.supplier_id;
    field('doc_date').value = edit.doc_date;
    const cur = field('currency');
    if (![...cur.options].some((o) => o.value === edit.currency)) cur.add(new Option(edit.currency, edit.currency));
    cur.value = edit.currency;
    field('fx_rate').value = edit.fx_rate;
    field('pay_account_id').value = edit.pay_account_id ?? '';
    field('paid_tmt').value = edit.paid_tmt;
    field('notes').value = edit.notes || '';
    for (const line of edit.lines) addLine(line);
  } else {
    addLine();
  }
})();
