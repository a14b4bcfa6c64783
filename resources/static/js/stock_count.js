// The count form, made for a tablet in a store room with thousands of items: a search that
// narrows the lines (and offers items not in the count yet), "load all items" of the
// warehouse, and the draft saved as the counter goes — the lines changed since the last
// save are sent a moment after the typing stops, with the state shown, retried when the
// network is away. The server freezes each item's book quantity at its first save and
// checks everything again; this only helps the counting.
(function () {
  'use strict';
  const form = document.getElementById('count-form');
  if (!form) return;
  const data = JSON.parse(form.dataset.form || '{}');
  const texts = document.querySelector('[data-role=texts]').dataset;
  const tbody = form.querySelector('[data-role=count-lines] tbody');
  const template = document.getElementById('count-line');
  const warehouse = form.elements.namedItem('warehouse_id');
  const notes = form.elements.namedItem('notes');
  const search = form.querySelector('[data-role=search]');
  const hitsBox = form.querySelector('[data-role=hits-box]');
  const hits = form.querySelector('[data-role=hits]');
  const stateBox = form.querySelector('[data-role=save-state]');
  const errorBox = form.querySelector('[data-role=error]');
  const SAVE_AFTER_MS = 700;
  const RETRY_AFTER_MS = 3000;

  let cid = data.draft ? data.draft.cid : null;
  const lines = new Map(); // item id -> {row, input, book, name, code}
  const dirty = new Set(); // item ids changed since they were last sent
  let notesDirty = false;
  let timer = null;
  let inFlight = null;

  const number = (text) => {
    const t = String(text ?? '').trim();
    return t === '' ? NaN : Number(t);
  };
  const qty = (v) => (Number.isFinite(v) ? String(Math.round(v * 1000) / 1000) : '');

  function showState(state) {
    stateBox.dataset.state = state;
    stateBox.textContent = texts[state] || '';
  }
  function showError(text) {
    errorBox.textContent = text || '';
    errorBox.hidden = !text;
  }
  function refusalText(out, status) {
    const d = out && out.detail;
    if (d && typeof d === 'object' && d.code) {
      if (d.code === 'neg_count') return texts.negative;
      if (d.code === 'no_lines') return texts.noLines;
      if (d.code === 'not_draft') return texts.notDraft;
      return d.code;
    }
    return typeof d === 'string' ? d : 'HTTP ' + status;
  }

  // The variance column, and on a phone the line under the name that stands in for the book
  // and variance columns.
  function refreshVariance(line) {
    const counted = number(line.input.value);
    const variance = Number.isFinite(counted) ? qty(counted - line.book) : '';
    line.row.querySelector('[data-field=variance]').textContent = variance;
    line.row.querySelector('[data-field=facts]').textContent =
      texts.book + ' ' + qty(line.book) + (variance ? ' · ' + texts.variance + ' ' + variance : '');
    line.input.setAttribute('aria-invalid', counted < 0 ? 'true' : 'false');
  }

  function makeRow(item, counted) {
    const row = template.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = item.id;
    row.querySelector('[data-field=name]').textContent = item.name;
    row.querySelector('[data-field=code]').textContent = item.code + (item.uom ? ' · ' + item.uom : '');
    row.querySelector('[data-field=book]').textContent = qty(item.book);
    const input = row.querySelector('[data-field=counted]');
    input.setAttribute('aria-label', texts.counted + ': ' + item.name);
    if (counted != null) input.value = counted;
    const line = { row, input, book: Number(item.book) || 0, key: (item.code + ' ' + item.name).toLowerCase() };
    lines.set(String(item.id), line);
    refreshVariance(line);
    return row;
  }
  // Many rows at once are put in one fragment: a full warehouse is one layout, not 2,000.
  function addLines(items) {
    const frag = document.createDocumentFragment();
    for (const { item, counted } of items)
      if (!lines.has(String(item.id))) frag.appendChild(makeRow(item, counted));
    tbody.appendChild(frag);
    filter();
  }

  // ---- saving -------------------------------------------------------------------------
  function schedule() {
    showState('unsaved');
    clearTimeout(timer);
    timer = setTimeout(save, SAVE_AFTER_MS);
  }

  // Sends the lines changed since the last save (a line changed again while its save was
  // on the way stays changed and goes with the next one).
  async function save() {
    clearTimeout(timer);
    if (inFlight) return inFlight.then(() => (dirty.size || notesDirty ? save() : undefined));
    // A field emptied again or not a count the server would take stays out of the save
    // (the latter stays changed, marked, until it is corrected); the others go.
    const sent = new Map();
    let bad = null;
    for (const id of dirty) {
      const line = lines.get(id);
      const v = number(line.input.value);
      if (line.input.value.trim() === '') { dirty.delete(id); continue; }
      if (!(v >= 0)) { bad = bad || line; continue; }
      sent.set(id, line.input.value);
    }
    showError(bad ? texts.negative : '');
    if (!sent.size && !notesDirty) { showState(bad ? 'unsaved' : cid ? 'saved' : 'empty'); return; }
    showState('saving');
    const body = {
      warehouse_id: Number(warehouse.value),
      lines: [...sent].map(([id, v]) => ({ item_id: Number(id), counted_qty: Number(v) })),
      notes: notes.value,
    };
    if (cid) body.cid = cid;
    const wasNotes = notesDirty;
    notesDirty = false;
    inFlight = (async () => {
      try {
        const r = await fetch('/stock-counts/save', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          body: JSON.stringify(body),
        });
        const out = await r.json().catch(() => ({}));
        if (!r.ok) {
          notesDirty = notesDirty || wasNotes;
          showError(refusalText(out, r.status));
          showState('failed');
          return;
        }
        for (const [id, v] of sent)
          if (lines.get(id).input.value === v) dirty.delete(id);
        if (!cid) {
          cid = out.cid;
          warehouse.disabled = true;
          history.replaceState(null, '', '/stock-counts/new?cid=' + cid);
        }
        const left = [...dirty].some((id) => !(number(lines.get(id).input.value) < 0)) || notesDirty;
        showState(dirty.size || notesDirty ? 'unsaved' : 'saved');
        if (left) schedule();
      } catch (e) {
        // The network is away: keep everything changed and try again shortly.
        notesDirty = notesDirty || wasNotes;
        showState('failed');
        clearTimeout(timer);
        timer = setTimeout(save, RETRY_AFTER_MS);
      }
    })();
    try { await inFlight; } finally { inFlight = null; }
  }

  tbody.addEventListener('input', (ev) => {
    const row = ev.target.closest('[data-role=line]');
    if (!row) return;
    const line = lines.get(row.dataset.itemId);
    refreshVariance(line);
    dirty.add(row.dataset.itemId);
    schedule();
  });
  // Enter moves to the next visible line, as counting goes down the shelf.
  tbody.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' || !ev.target.matches('[data-field=counted]')) return;
    ev.preventDefault();
    let next = ev.target.closest('tr').nextElementSibling;
    while (next && next.hidden) next = next.nextElementSibling;
    if (next) next.querySelector('[data-field=counted]').focus();
    else search.focus();
  });
  notes.addEventListener('input', () => { notesDirty = true; schedule(); });
  form.querySelector('[data-role=save]').addEventListener('click', () => save());
  form.addEventListener('submit', (ev) => { ev.preventDefault(); save(); });
  window.addEventListener('beforeunload', (ev) => {
    if (dirty.size || notesDirty || inFlight) { ev.preventDefault(); ev.returnValue = ''; }
  });

  // ---- finding items --------------------------------------------------------------------
  let asked = 0;
  function filter() {
    const q = search.value.trim().toLowerCase();
    for (const line of lines.values()) line.row.hidden = q !== '' && !line.key.includes(q);
  }
  function closeHits() { hitsBox.hidden = true; hits.replaceChildren(); }
  function addAndFocus(item) {
    addLines([{ item, counted: null }]);
    search.value = '';
    filter();
    closeHits();
    const line = lines.get(String(item.id));
    line.row.scrollIntoView({ block: 'center' });
    line.input.focus();
  }
  let searchTimer = null;
  search.addEventListener('input', () => {
    filter();
    clearTimeout(searchTimer);
    const q = search.value.trim();
    if (q.length < 2) return closeHits();
    searchTimer = setTimeout(async () => {
      const mine = ++asked;
      let r;
      try {
        r = await fetch('/api/items/search?q=' + encodeURIComponent(q) + '&wh=' +
          encodeURIComponent(warehouse.value), { headers: { Accept: 'application/json' } });
      } catch (e) {
        return; // offline: the lines already in the form still filter
      }
      if (!r.ok || mine !== asked) return;
      const found = (await r.json()).filter((i) => !i.is_service && !lines.has(String(i.id)));
      hits.replaceChildren(...found.slice(0, 20).map((i) => {
        const li = document.createElement('li');
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'link';
        b.dataset.itemId = i.id;
        b.textContent = i.code + ' — ' + i.name;
        b.addEventListener('click', () =>
          addAndFocus({ id: i.id, code: i.code, name: i.name, uom: i.uom || '', book: i.qty || 0 }));
        li.appendChild(b);
        return li;
      }));
      hitsBox.hidden = found.length === 0;
    }, 200);
  });
  search.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { search.value = ''; filter(); closeHits(); return; }
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    const shown = [...lines.values()].filter((l) => !l.row.hidden);
    if (shown.length === 1) shown[0].input.focus();
    else if (!hitsBox.hidden) hits.querySelector('button').click();
  });

  form.querySelector('[data-role=load-all]').addEventListener('click', async () => {
    if (!window.confirm(texts.loadConfirm)) return;
    showError('');
    const r = await fetch('/api/warehouse-stock?wh=' + encodeURIComponent(warehouse.value), {
      headers: { Accept: 'application/json' },
    });
    const out = await r.json().catch(() => ({}));
    if (!r.ok) return showError(refusalText(out, r.status));
    addLines(out.map((i) => ({ item: i, counted: null })));
    form.dispatchEvent(new CustomEvent('count:loaded', { detail: out.length }));
  });

  // A warehouse with an open draft continues it; another starts a fresh form.
  warehouse.addEventListener('change', () => {
    const open = (data.drafts || {})[warehouse.value];
    if (open) window.location.href = '/stock-counts/new?cid=' + open.cid;
    else { tbody.replaceChildren(); lines.clear(); dirty.clear(); showState('empty'); }
  });

  // ---- completing -----------------------------------------------------------------------
  form.querySelector('[data-role=complete]').addEventListener('click', async (ev) => {
    const button = ev.currentTarget;
    await save();
    if (dirty.size || notesDirty) return;
    if (!cid) return showError(texts.noLines);
    if (!window.confirm(texts.completeConfirm)) return;
    button.disabled = true;
    try {
      const r = await fetch('/stock-counts/' + cid + '/complete', {
        method: 'POST',
        headers: { Accept: 'application/json' },
      });
      const out = await r.json().catch(() => ({}));
      if (r.ok) { window.location.href = out.redirect; return; }
      showError(refusalText(out, r.status));
    } catch (e) {
      showError(String(e));
    }
    button.disabled = false;
  });

  // ---- the draft as saved ---------------------------------------------------------------
  if (data.draft) {
    addLines(data.draft.lines.map((l) => ({
      item: { id: l.item_id, code: l.code, name: l.name, uom: l.uom, book: l.book_qty },
      counted: l.counted_qty,
    })));
    showState('saved');
  }
  form.dataset.ready = '1';
})();
