// The till: menu tiles, open checks and tables, the payment sheet and the day, over the check,
// floor, day and menu JSON routes. Every tap answers on screen at once; the server confirms in
// the background and its answer replaces what was drawn.
//
// Network failures. A cashier's action is never dropped without a word. Changes go out one
// after another through one queue, so a line added before "Pay" is on the check before the
// close. A request that fails without an answer (the network) or with a server fault (5xx,
// 408, 429) is retried with growing pauses (0.5 s doubling up to 8 s; at once when the
// browser says it is back online) while a status line says "retrying" or "offline — N
// waiting". What a retry may repeat depends on the change:
//   - Safe to send again, because the server ends in the same state: the check close (its
//     sale carries an idempotency key per check, so a repeat returns the sale already made),
//     line quantity, note and void (a second void of a line changes nothing), reads.
//   - Not safe to send twice, because a repeat would add a second row: adding a line,
//     opening a check, moving a check, voiding a check, refunding lines. After a failure
//     without an answer these first re-read the server's state (the check, the open checks,
//     the floor, the receipt) and look for their own effect; only when it is not there is the
//     request sent again, and when it is there the action counts as done. While that reading
//     goes on the status line says so.
// A refusal (4xx) is never retried: its message is shown through the till's message keys.
// Names of items, checks, tables and notes are put on the page as text, never as markup.
(function () {
  'use strict';
  const root = document.getElementById('till');
  if (!root) return;
  const T = JSON.parse(root.dataset.i18n || '{}');
  const accounts = JSON.parse(root.dataset.accounts || '[]');
  const canManage = root.dataset.canManage === '1';
  const q = (role, scope) => (scope || root).querySelector('[data-role="' + role + '"]');

  // ---- small helpers ------------------------------------------------------------------
  function t(key, args) {
    let s = Object.prototype.hasOwnProperty.call(T, key) ? T[key] : key;
    if (args) for (const k of Object.keys(args)) s = s.split('{' + k + '}').join(String(args[k]));
    return s;
  }
  function money(v) {
    const n = Number(v) || 0;
    const s = Math.abs(n).toFixed(2);
    const [whole, frac] = s.split('.');
    const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return (n < 0 && s !== '0.00' ? '-' : '') + grouped + '.' + frac;
  }
  const round2 = (v) => Math.round((Number(v) || 0) * 100) / 100;
  function parseAmount(text) {
    const s = String(text || '').trim().replace(/\s/g, '').replace(',', '.');
    if (s === '') return null;
    if (!/^\d+(\.\d*)?$|^\.\d+$/.test(s)) return NaN;
    return Number(s);
  }
  function el(tag, props, children) {
    const e = document.createElement(tag);
    if (props) for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'text') e.textContent = v;
      else if (k === 'class') e.className = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else if (k === 'dataset') Object.assign(e.dataset, v);
      else e.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children || []) if (c !== null && c !== undefined && c !== false) e.append(c);
    return e;
  }
  const checkName = (c) => c.label || c.table_label || '#' + c.id;

  // ---- network: one place for retries and the status line -----------------------------
  class ApiError extends Error {
    constructor(status, detail) { super('refused ' + status); this.status = status; this.detail = detail; }
  }
  class NetFail extends Error {}
  const net = { queued: 0, retrying: 0, checking: false, slow: false };
  let slowTimer = null;

  async function once(method, url, body) {
    let res, text;
    try {
      const headers = { Accept: 'application/json' };
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const early = method === 'GET' && window.qmTillEarly && window.qmTillEarly[url];
      if (early) delete window.qmTillEarly[url];
      res = await (early || fetch(url, {
        method, headers, credentials: 'same-origin', cache: 'no-store',
        body: body === undefined ? undefined : JSON.stringify(body),
      }));
      text = await res.text();
    } catch (e) {
      throw new NetFail('network');
    }
    if (res.redirected && /\/login(\?|$)/.test(new URL(res.url).pathname)) throw new ApiError(401, null);
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
    if (res.ok) return data;
    if (res.status >= 500 || res.status === 408 || res.status === 429) throw new NetFail('status');
    throw new ApiError(res.status, data && typeof data === 'object' && 'detail' in data ? data.detail : text);
  }

  function pause(ms) {
    return new Promise((resolve) => {
      const done = () => { clearTimeout(timer); window.removeEventListener('online', done); resolve(); };
      const timer = setTimeout(done, ms);
      window.addEventListener('online', done);
    });
  }

  // Sends until an answer comes. `verify`, for changes a repeat would double, re-reads the
  // server after a failure and returns the action's result when it is found there.
  async function request(method, url, body, verify) {
    let attempt = 0, faults = 0;
    for (;;) {
      try {
        const data = await once(method, url, body);
        if (attempt) { net.retrying = 0; renderNet(); }
        return data;
      } catch (e) {
        if (!(e instanceof NetFail)) { if (attempt) { net.retrying = 0; renderNet(); } throw e; }
        attempt++;
        if (e.message === 'status' && ++faults > 6) { net.retrying = 0; renderNet(); throw new ApiError(500, null); }
        net.retrying = attempt;
        renderNet();
        await pause(Math.min(8000, 500 * Math.pow(2, attempt - 1)));
        if (verify) {
          net.checking = true;
          renderNet();
          let found;
          try { found = await verify(); } finally { net.checking = false; renderNet(); }
          if (found !== undefined) { net.retrying = 0; renderNet(); return found; }
        }
      }
    }
  }
  const get = (url) => request('GET', url);

  // Changes run one after another, in the order the cashier made them.
  let chain = Promise.resolve();
  function serial(task) {
    net.queued++;
    renderNet();
    const run = chain.then(() => task());
    chain = run.catch(() => {}).then(() => { net.queued--; renderNet(); });
    return run;
  }
  const idle = () => chain;

  function renderNet() {
    const box = q('net');
    let msg = '';
    if (!navigator.onLine) msg = t('till.net_offline', { n: net.queued });
    else if (net.checking) msg = t('till.net_checking');
    else if (net.retrying) msg = t('till.net_retrying', { n: net.retrying });
    else if (net.queued && net.slow) msg = t('till.net_saving');
    if (net.queued && !slowTimer && !net.slow)
      slowTimer = setTimeout(() => { slowTimer = null; net.slow = true; renderNet(); }, 700);
    if (!net.queued) { net.slow = false; clearTimeout(slowTimer); slowTimer = null; }
    box.textContent = msg;
    box.hidden = !msg;
    root.classList.toggle('is-busy', net.queued > 0);
  }
  window.addEventListener('online', renderNet);
  window.addEventListener('offline', renderNet);

  // Codes whose message key is not "till.err." or "floor.err." followed by the code itself.
  const CODE_KEYS = {
    check_changed_since_post: 'till.err.check_changed', payments_total_mismatch: 'till.err.payments_mismatch',
    open_checks: 'day.err_open_checks',
  };
  // Refusals the server gives in words (the sale's own texts): their first words name them.
  const TEXT_KEYS = [
    ['Unknown payment method', 'till.err.unknown_method'], ['Tip amount must be', 'till.err.bad_tip'],
    ['Cash received must be', 'till.err.bad_cash_received'],
    ['Cash/bank/card payment requires an account', 'till.err.no_account'], ['Payment account ', 'till.err.no_account'],
    ['Cannot take payment into a deactivated account', 'till.err.account_inactive'],
    ["Payment method '", 'till.err.method_account'], ['Stock yetenok', 'till.err.sold_out_meanwhile'],
    ['Books are closed through', 'till.err.period_locked'], ['Cannot pay ', 'till.err.drawer_short'],
    ['check is not open', 'till.err.check_not_open'], ['check is voided', 'till.err.check_voided'],
    ['check not found', 'till.err.check_not_found'], ['sale not found', 'till.err.sale_not_found'],
    ['line not found', 'till.err.line_not_found'], ['item not found', 'till.err.item_not_found'],
    ['table not found', 'floor.err.unknown_table'], ['area not found', 'floor.err.area_not_found'],
  ];
  const has = (key) => Object.prototype.hasOwnProperty.call(T, key);
  const codeOf = (e) => (e instanceof ApiError && e.detail && typeof e.detail === 'object' ? e.detail.code : null);
  // A refusal always says why, in the cashier's language: its code's text, else its own
  // words; only a network failure or a server fault gets the general message.
  function errText(e) {
    if (!(e instanceof ApiError)) { if (!(e instanceof NetFail)) console.error(e); return t('till.error_generic'); }
    if (e.status >= 500) return t('till.error_generic');
    const d = e.detail;
    const code = codeOf(e);
    if (code === 'stock_short') {
      const items = (d.shortages || []).map((x) => (nameByCode(x.item_code) || x.item_name) + ' (' + x.have + '/' + x.need + ')').join(', ');
      return t('till.err.stock_short', { items });
    }
    if (code) {
      const key = [CODE_KEYS[code], 'till.err.' + code, 'floor.err.' + code].find((k) => k && has(k));
      // The refusal's own figures and names fill its text ("{group}", "{max}", "{doc_nos}").
      const args = {};
      for (const [k, v] of Object.entries(d)) {
        if (Array.isArray(v) && v.every((x) => typeof x !== 'object')) args[k] = v.join(', ');
        else if (typeof v !== 'object') args[k] = v;
      }
      return key ? t(key, args) : t('till.err.refused', { reason: code });
    }
    if (e.status === 401) return t('till.err.signed_out');
    if (e.status === 403) return t('till.err.forbidden');
    if (Array.isArray(d)) return t('till.err.bad_input');  // the framework's field check
    const text = typeof d === 'string' ? d.trim() : '';
    const hit = TEXT_KEYS.find(([start]) => text.startsWith(start));
    if (hit) return t(hit[1]);
    if (text && !/^\s*</.test(text)) return t('till.err.refused', { reason: text.slice(0, 200) });
    return t(e.status === 404 ? 'till.err.not_found' : 'till.err.bad_input');
  }

  function showError(e) {
    const box = q('error');
    box.textContent = typeof e === 'string' ? e : errText(e);
    box.hidden = false;
    if (codeOf(e) === 'no_open_session') { S.dayOpen = false; renderDay(); }
  }
  function clearError() { q('error').hidden = true; }
  let noticeTimer = null;
  function notice(text) {
    const box = q('notice');
    box.textContent = text;
    box.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { box.hidden = true; }, 6000);
  }

  // ---- state ---------------------------------------------------------------------------
  const S = {
    items: new Map(), cats: [], cat: null, avail: { counts: {}, threshold: 5 },
    checks: [], floor: null, checkId: null, check: null, pending: [], view: 'menu',
    qtyNext: null, dayOpen: root.dataset.dayOpen === '1', seq: 0,
  };
  // The check on screen: a number, or a draft {promise, id} while its takeaway check opens.
  const realId = async (target) => (target && typeof target === 'object' ? target.promise : target);
  const sameCheck = (a, b) => a === b || (a && typeof a === 'object' && a.id === b) || (b && typeof b === 'object' && b.id === a);

  // ---- menu ------------------------------------------------------------------------------
  async function loadMenu() {
    const menu = await get('/fnb/menu');
    S.items.clear();
    for (const it of menu.items || []) S.items.set(it.id, it);
    S.cats = menu.categories || [];
    if (!S.cats.some((c) => c.id === S.cat)) S.cat = S.cats.length ? S.cats[0].id : null;
    renderTabs();
    renderGrid();
  }

  function renderTabs() {
    const box = q('tabs');
    box.replaceChildren();
    for (const c of S.cats) {
      box.append(el('button', {
        type: 'button', role: 'tab', class: 'btn secondary', 'aria-selected': String(c.id === S.cat),
        tabindex: c.id === S.cat ? '0' : '-1', dataset: { catId: c.id }, text: c.name,
        onclick: () => { S.cat = c.id; q('search').value = ''; renderTabs(); renderGrid(); },
      }));
    }
  }
  q('tabs').addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const tabs = Array.from(q('tabs').children);
    const i = tabs.indexOf(document.activeElement);
    if (i < 0) return;
    const next = tabs[(i + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
    next.focus();
    next.click();
  });

  // A search shows the names that are the words typed first, then those that begin with
  // them, then those with a word that begins with them, then any other name or code that
  // holds them; the menu's order within each.
  const fold = (v) => String(v || '').toLocaleLowerCase().normalize('NFKC');
  function nameRank(text, needle) {
    const name = fold(text);
    if (name === needle) return 0;
    if (name.startsWith(needle)) return 1;
    if (name.split(/[\s\-–—,.\/()]+/).some((w) => w.startsWith(needle))) return 2;
    if (name.includes(needle)) return 3;
    return -1;
  }
  // The name in the cashier's language first; a translated item is found by its base name
  // too, ranked after the names that match as well.
  function searchRank(it, needle) {
    const shown = nameRank(it.name, needle);
    if (shown >= 0) return shown;
    const base = it.base_name ? nameRank(it.base_name, needle) : -1;
    if (base >= 0) return base + 0.5;
    const code = fold(it.code);
    if (code === needle) return 4;
    if (code.includes(needle)) return 5;
    return -1;
  }
  function visibleItems() {
    const needle = fold(q('search').value.trim());
    const all = Array.from(S.items.values());
    if (!needle) return all.filter((i) => i.category_id === S.cat);
    return all.map((it, at) => ({ it, at, rank: searchRank(it, needle) })).filter((x) => x.rank >= 0)
      .sort((a, b) => a.rank - b.rank || a.at - b.at).map((x) => x.it);
  }
  function nameByCode(code) {
    for (const it of S.items.values()) if (it.code === code) return it.name;
    return null;
  }
  // The name of a check line in the cashier's language: the menu's, while the item is on it.
  const lineName = (l) => (S.items.get(l.item_id) || {}).name || l.item_name || '';

  function badgeOf(itemId) {
    const n = S.avail.counts ? S.avail.counts[itemId] : undefined;
    if (n === undefined || n === null) return null;
    return n <= 0 ? { text: t('till.out'), out: true } : { text: t('till.n_left', { n }), out: false };
  }

  function renderGrid() {
    const grid = q('grid');
    grid.replaceChildren();
    for (const it of visibleItems()) {
      const badge = badgeOf(it.id);
      grid.append(el('button', {
        type: 'button', class: 'till-tile' + (badge && badge.out ? ' is-out' : ''), dataset: { itemId: it.id },
        onclick: () => tapItem(it),
      }, [
        it.image_url ? el('img', { src: it.image_url, alt: '', loading: 'lazy', width: '160', height: '120' }) : el('span', { class: 'till-tile-noimg', 'aria-hidden': 'true' }),
        el('span', { class: 'till-tile-name', text: it.name }),
        el('span', { class: 'till-tile-price', text: money(it.retail_tmt) }),
        el('span', { class: 'till-badge' + (badge && badge.out ? ' out' : ''), dataset: { role: 'badge' }, text: badge ? badge.text : '', hidden: !badge }),
      ]));
    }
  }

  async function refreshAvail() {
    try {
      S.avail = await once('GET', '/fnb/menu/availability');
    } catch (e) {
      return;  // badges are advisory: the next refresh brings them
    }
    for (const tile of q('grid').querySelectorAll('.till-tile')) {
      const badge = badgeOf(Number(tile.dataset.itemId));
      const b = tile.querySelector('[data-role=badge]');
      b.textContent = badge ? badge.text : '';
      b.hidden = !badge;
      b.classList.toggle('out', !!(badge && badge.out));
      tile.classList.toggle('is-out', !!(badge && badge.out));
    }
  }

  q('search').addEventListener('input', renderGrid);
  // Enter adds the best match and empties the search, so the next Enter pays.
  q('search').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (!q('search').value.trim()) { openPay(); return; }
      const first = q('grid').querySelector('.till-tile');
      if (!first) return;
      q('search').value = '';
      first.click();
      renderGrid();
    } else if (e.key === 'Escape' && q('search').value) {
      e.preventDefault();
      q('search').value = '';
      renderGrid();
    }
  });

  // ---- modifiers -------------------------------------------------------------------------
  function takeQty() {
    const n = S.qtyNext || 1;
    S.qtyNext = null;
    renderQtyNext();
    return n;
  }
  function renderQtyNext() {
    const tag = q('qty-next');
    tag.hidden = !S.qtyNext;
    tag.textContent = S.qtyNext ? t('till.qty_next', { n: S.qtyNext }) : '';
  }

  function tapItem(item) {
    if (S.view !== 'menu') setView('menu');
    const groups = item.modifier_groups || [];
    if (!groups.length) { addLine(item, takeQty(), [], ''); return; }
    openModifiers(item, takeQty());
  }

  function unitPrice(item, chosen) {
    let base = Number(item.retail_tmt) || 0, delta = 0;
    for (const m of chosen) {
      if (m.pricing_mode === 'absolute') base = Number(m.price_tmt) || 0;
      else delta += Number(m.price_tmt) || 0;
    }
    return Math.max(0, base + delta);
  }

  function openModifiers(item, qty) {
    const dlg = q('mods-dialog');
    const box = q('mods-groups');
    const err = q('mods-error');
    let n = qty;
    q('mods-title').textContent = item.name;
    q('mods-note').value = '';
    err.hidden = true;
    box.replaceChildren();
    const groups = item.modifier_groups || [];
    const mods = new Map();
    groups.forEach((g) => {
      const single = Number(g.max_select) === 1;
      const hint = [g.required ? t('till.required') : null,
        single ? t('till.select_one') : t('till.select_up_to', { n: g.max_select })].filter(Boolean).join(' · ');
      const fs = el('fieldset', { class: 'till-group', dataset: { groupId: g.id } }, [
        el('legend', {}, [el('span', { text: g.name }), el('span', { class: 'muted', text: ' · ' + hint })]),
      ]);
      for (const m of g.modifiers || []) {
        mods.set(String(m.id), m);
        const price = Number(m.price_tmt) || 0;
        const priceText = m.pricing_mode === 'absolute' ? money(price) : (price ? (price > 0 ? '+' : '−') + money(Math.abs(price)) : '');
        const input = el('input', {
          type: single && g.required ? 'radio' : 'checkbox', name: 'g' + g.id, value: m.id,
        });
        fs.append(el('label', { class: 'check till-option' }, [input, el('span', { text: m.label }), priceText ? el('span', { class: 'muted num', text: priceText }) : null]));
      }
      fs.addEventListener('change', (e) => {
        const inputs = Array.from(fs.querySelectorAll('input'));
        if (single && e.target.checked) for (const i of inputs) if (i !== e.target) i.checked = false;
        const count = inputs.filter((i) => i.checked).length;
        if (!single) for (const i of inputs) i.disabled = !i.checked && count >= Number(g.max_select);
        update();
      });
      box.append(fs);
    });
    function chosen() {
      return Array.from(box.querySelectorAll('input:checked')).map((i) => mods.get(i.value));
    }
    // The server decides; this only spares the cashier a refused tap.
    function problem() {
      for (const g of groups) {
        const fs = box.querySelector('[data-group-id="' + g.id + '"]');
        const count = fs.querySelectorAll('input:checked').length;
        if (g.required && count < Math.max(1, Number(g.min_select) || 0)) return t('till.err.required_group', { group: g.name });
        if (count > 0 && count < (Number(g.min_select) || 0)) return t('till.err.min_select', { group: g.name });
        if (count > Number(g.max_select)) return t('till.err.max_select', { group: g.name });
      }
      if (chosen().filter((m) => m.pricing_mode === 'absolute').length > 1) return t('till.err.absolute_conflict');
      return null;
    }
    function update() {
      q('mods-qty').textContent = String(n);
      q('mods-price').textContent = money(unitPrice(item, chosen()) * n);
      q('mods-add').setAttribute('aria-disabled', problem() ? 'true' : 'false');
    }
    q('mods-minus').onclick = () => { if (n > 1) n--; update(); };
    q('mods-plus').onclick = () => { n++; update(); };
    q('mods-form').onsubmit = (e) => {
      e.preventDefault();
      if (!e.submitter || e.submitter.value !== 'add') { dlg.close(); return; }
      const p = problem();
      if (p) { err.textContent = p; err.hidden = false; return; }
      const list = chosen();
      dlg.close();
      addLine(item, n, list, q('mods-note').value.trim());
    };
    update();
    dlg.showModal();
    const first = box.querySelector('input');
    if (first) first.focus();
  }

  // ---- checks ----------------------------------------------------------------------------
  async function refreshChecks() {
    const r = await get('/fnb/checks?status=open');
    S.checks = (r && r.checks) || [];
    renderChecks();
    renderCheck();
    return S.checks;
  }

  async function refreshFloor() {
    S.floor = await get('/fnb/floor');
    if (S.view === 'tables') renderFloor();
    return S.floor;
  }

  function renderChecks() {
    const box = q('checks');
    box.replaceChildren();
    const list = S.checks.slice().sort((a, b) => (a.opened_at < b.opened_at ? -1 : 1));
    for (const c of list) {
      box.append(el('button', {
        type: 'button', class: 'btn secondary', 'aria-pressed': String(sameCheck(S.checkId, c.id)),
        dataset: { checkId: c.id }, onclick: () => selectCheck(c.id),
      }, [el('span', { text: checkName(c) }), el('small', { class: 'num', text: money(c.total_tmt) })]));
    }
    if (!list.length) box.append(el('span', { class: 'muted', text: t('till.no_checks') }));
  }

  async function selectCheck(id) {
    S.checkId = id;
    S.check = null;
    clearError();
    try { sessionStorage.setItem('qm-till-check', id ? String(id) : ''); } catch (e) { /* private mode */ }
    renderChecks();
    renderCheck();
    if (id) await loadCheck(id);
  }

  async function loadCheck(id) {
    let d;
    try {
      d = await get('/fnb/checks/' + id);
    } catch (e) {
      if (e instanceof ApiError && e.status === 404 && sameCheck(S.checkId, id)) { S.checkId = null; renderCheck(); }
      return null;
    }
    if (sameCheck(S.checkId, id)) {
      if (d.status !== 'open') { S.checkId = null; S.check = null; } else S.check = d;
      renderCheck();
    }
    return d;
  }

  // Opens a check; after a failure without an answer, the open checks (or the table) are read
  // again and a new check that matches is taken as this one.
  async function openCheckNow(opts) {
    const before = new Set((await refreshChecks()).map((c) => c.id));
    const body = { order_type: opts.table_id ? 'dine_in' : 'takeaway', label: opts.label || null, table_id: opts.table_id || null };
    const r = await request('POST', '/fnb/checks', body, async () => {
      if (opts.table_id) {
        const floor = await refreshFloor();
        for (const a of floor.areas || []) for (const tb of a.tables || [])
          if (tb.id === opts.table_id && tb.check && !before.has(tb.check.id)) return { check_id: tb.check.id };
        return undefined;
      }
      const list = await refreshChecks();
      const hit = list.find((c) => !before.has(c.id) && c.order_type === 'takeaway' && (c.label || null) === body.label);
      return hit ? { check_id: hit.id } : undefined;
    });
    return r.check_id;
  }

  function newCheck(opts) {
    const draft = { id: null, promise: null, title: (opts && opts.title) || t('till.takeaway') };
    draft.promise = serial(() => openCheckNow(opts || {})).then((id) => {
      draft.id = id;
      if (S.checkId === draft) selectCheck(id);
      refreshChecks().catch(showError);
      if (S.floor) refreshFloor().catch(showError);
      return id;
    }, (e) => {
      if (S.checkId === draft) { S.checkId = null; S.pending = S.pending.filter((p) => p.target !== draft); renderCheck(); }
      showError(e);
      throw e;
    });
    return draft;
  }

  function renderCheck() {
    const list = q('lines');
    list.replaceChildren();
    const c = S.check;
    const draft = S.checkId && typeof S.checkId === 'object';
    let title = t('till.select_check_prompt');
    if (c && sameCheck(S.checkId, c.id)) {
      const known = S.checks.find((x) => x.id === c.id);
      title = checkName(known || c) + ' · ' + (c.order_type === 'dine_in' ? t('till.dine_in') : t('till.takeaway'));
    } else if (draft) title = S.checkId.title;
    q('check-title').textContent = title;
    const lines = c && sameCheck(S.checkId, c.id) ? c.lines || [] : [];
    for (const l of lines) list.append(lineRow(l));
    for (const p of S.pending) if (sameCheck(S.checkId, p.target) || (p.target && p.target.id && sameCheck(S.checkId, p.target.id))) list.append(pendingRow(p));
    if (!list.children.length && S.checkId) list.append(el('li', { class: 'muted till-empty', text: t('till.cart_empty') }));
    const pendingTotal = S.pending.filter((p) => sameCheck(S.checkId, p.target)).reduce((s, p) => s + p.estimate, 0);
    const total = (c && sameCheck(S.checkId, c.id) ? Number(c.total_tmt) || 0 : 0) + pendingTotal;
    q('total').textContent = money(total);
    q('jump-total').textContent = money(total);
    const hasCheck = !!(c && sameCheck(S.checkId, c.id));
    q('pay-btn').disabled = !S.checkId || (hasCheck && !lines.some((l) => !l.voided) && !pendingTotal);
    q('jump-pay').disabled = q('pay-btn').disabled;
    q('move-btn').hidden = !hasCheck;
    const v = q('void-check-btn');
    if (v) v.hidden = !hasCheck;
  }

  function modsText(mods) {
    return (mods || []).map((m) => m.label_snapshot || m.label).join(', ');
  }

  function lineRow(l) {
    const voided = !!l.voided;
    const info = el('div', { class: 'till-line-main' }, [
      el('span', { class: 'till-line-name', text: lineName(l) }),
      l.modifiers && l.modifiers.length ? el('span', { class: 'muted', text: modsText(l.modifiers) }) : null,
      l.notes ? el('span', { class: 'till-line-note', text: '“' + l.notes + '”' }) : null,
      voided ? el('span', { class: 'tag off', text: t('till.voided') }) : null,
    ]);
    const ctl = el('div', { class: 'till-line-ctl' });
    if (!voided) {
      ctl.append(
        el('button', { type: 'button', class: 'btn secondary icon', 'aria-label': t('till.qty_minus') + ' · ' + lineName(l), text: '−', onclick: () => changeQty(l, -1) }),
        el('output', { text: String(l.qty) }),
        el('button', { type: 'button', class: 'btn secondary icon', 'aria-label': t('till.qty_plus') + ' · ' + lineName(l), text: '+', onclick: () => changeQty(l, 1) }),
      );
    }
    ctl.append(el('span', { class: 'num till-line-total', text: money(l.line_total) }));
    if (!voided) {
      ctl.append(
        el('button', { type: 'button', class: 'btn secondary icon', 'aria-label': t('till.note') + ' · ' + lineName(l), text: '✎', onclick: () => editNote(l) }),
        el('button', { type: 'button', class: 'btn danger icon', 'aria-label': t('till.void_line') + ' · ' + lineName(l), text: '×', onclick: () => voidLine(l) }),
      );
    }
    return el('li', { class: 'till-line' + (voided ? ' voided' : ''), dataset: { lineId: l.id } }, [info, ctl]);
  }

  function pendingRow(p) {
    return el('li', { class: 'till-line pending', dataset: { pending: '1' } }, [
      el('div', { class: 'till-line-main' }, [
        el('span', { class: 'till-line-name', text: p.item.name }),
        p.mods.length ? el('span', { class: 'muted', text: modsText(p.mods) }) : null,
        p.notes ? el('span', { class: 'till-line-note', text: '“' + p.notes + '”' }) : null,
      ]),
      el('div', { class: 'till-line-ctl' }, [
        el('output', { text: String(p.qty) }),
        el('span', { class: 'num till-line-total', text: money(p.estimate) }),
        el('span', { class: 'muted', text: t('till.sending') }),
      ]),
    ]);
  }

  function addLine(item, qty, mods, notes) {
    clearError();
    hideDone();
    let target = S.checkId;
    if (!target) { target = newCheck({}); S.checkId = target; }
    const p = { item, qty, mods, notes, target, estimate: unitPrice(item, mods) * qty };
    S.pending.push(p);
    renderCheck();
    serial(async () => {
      const id = await realId(target);
      // The lines already there: after a failure without an answer, a line of this item,
      // quantity, options and note that is not among them is this one.
      const known = new Set(S.check && S.check.id === id ? S.check.lines.map((l) => l.id) : (await get('/fnb/checks/' + id)).lines.map((l) => l.id));
      const labels = mods.map((m) => m.label).join('\u0001');
      return request('POST', '/fnb/checks/' + id + '/lines',
        { item_id: item.id, qty, modifier_ids: mods.map((m) => m.id), notes: notes || null },
        async () => {
          const d = await get('/fnb/checks/' + id);
          const hit = (d.lines || []).find((l) => !known.has(l.id) && !l.voided && l.item_id === item.id &&
            Math.abs(l.qty - qty) < 1e-9 && (l.notes || '') === (notes || '') &&
            (l.modifiers || []).map((m) => m.label_snapshot).join('\u0001') === labels);
          return hit ? { line_id: hit.id, total_tmt: d.total_tmt } : undefined;
        });
    }).then(() => afterChange(p, true), (e) => { afterChange(p, false); if (!(e instanceof ApiError && e.status === 0)) showError(e); });
  }

  async function afterChange(pending, stockChanged) {
    if (pending) S.pending = S.pending.filter((x) => x !== pending);
    const id = S.checkId && typeof S.checkId === 'object' ? S.checkId.id : S.checkId;
    if (id) await loadCheck(id);
    else renderCheck();
    refreshChecks().catch(showError);
    if (S.view === 'tables') refreshFloor().catch(showError);
    if (stockChanged) refreshAvail();
  }

  function changeQty(line, step) {
    const next = round2(line.qty + step);
    if (next <= 0) { voidLine(line); return; }
    line.qty = next;
    line.line_total = next * line.computed_unit_price_tmt;
    renderCheck();
    serial(() => request('POST', '/fnb/lines/' + line.id, { qty: next }))
      .then(() => afterChange(null, false), (e) => { showError(e); afterChange(null, false); });
  }

  function editNote(line) {
    const dlg = q('note-dialog');
    const input = q('note-input');
    input.value = line.notes || '';
    dlg.querySelector('form').onsubmit = (e) => {
      e.preventDefault();
      dlg.close();
      if (!e.submitter || e.submitter.value !== 'save') return;
      const notes = input.value.trim() || null;
      line.notes = notes;
      renderCheck();
      serial(() => request('POST', '/fnb/lines/' + line.id, { notes }))
        .then(() => afterChange(null, false), (e2) => { showError(e2); afterChange(null, false); });
    };
    dlg.showModal();
  }

  // The reason picker of voids and refunds; resolves to {reason, lines} or null.
  function askReason(title, refund) {
    const dlg = q('reason-dialog');
    const form = dlg.querySelector('form');
    const err = q('reason-error');
    const other = q('reason-other');
    q('reason-title').textContent = title;
    form.reset();
    other.hidden = true;
    err.hidden = true;
    const linesBox = q('refund-lines');
    linesBox.replaceChildren();
    linesBox.hidden = !refund;
    if (refund) {
      const fs = el('fieldset', { class: 'till-group' }, [el('legend', { text: refund.legend })]);
      for (const l of refund.lines) {
        const done = refund.refunded.includes(l.id);
        fs.append(el('label', { class: 'check' }, [
          el('input', { type: 'checkbox', value: l.id, disabled: done, name: 'line' }),
          el('span', { text: lineName(l) + ' × ' + l.qty_text + ' — ' + money(l.line_total_tmt) + (done ? ' · ' + t('till.refunded') : '') }),
        ]));
      }
      linesBox.append(fs);
    }
    form.querySelectorAll('input[name=reason]').forEach((r) => {
      r.onchange = () => { other.hidden = !(r.value === 'other' && r.checked); if (!other.hidden) q('reason-text').focus(); };
    });
    return new Promise((resolve) => {
      form.onsubmit = (e) => {
        e.preventDefault();
        if (!e.submitter || e.submitter.value !== 'ok') { dlg.close(); resolve(null); return; }
        const picked = form.querySelector('input[name=reason]:checked');
        let reason = picked ? picked.value : '';
        if (reason === 'other') reason = q('reason-text').value.trim();
        const lineIds = Array.from(linesBox.querySelectorAll('input[name=line]:checked')).map((i) => Number(i.value));
        if (refund && !lineIds.length) { err.textContent = t('till.err.no_lines_selected'); err.hidden = false; return; }
        if (!reason) { err.textContent = t(refund ? 'till.err.refund_reason_required' : 'till.err.void_reason_required'); err.hidden = false; return; }
        dlg.close();
        resolve({ reason, lines: lineIds });
      };
      dlg.onclose = () => resolve(null);
      dlg.showModal();
    });
  }

  async function voidLine(line) {
    const r = await askReason(t('till.void_line') + ' · ' + lineName(line));
    if (!r) return;
    line.voided = 1;
    renderCheck();
    serial(() => request('POST', '/fnb/lines/' + line.id + '/void', { reason: r.reason }))
      .then(() => afterChange(null, true), (e) => { showError(e); afterChange(null, true); });
  }

  async function voidCheck() {
    const id = S.check && S.check.id;
    if (!id) return;
    const r = await askReason(t('till.void_check') + ' · ' + checkName(S.check));
    if (!r) return;
    serial(() => request('POST', '/fnb/checks/' + id + '/void', { reason: r.reason }, async () => {
      const d = await get('/fnb/checks/' + id);
      return d.status === 'voided' ? { ok: true } : undefined;
    })).then(() => {
      notice(t('till.check_voided'));
      if (sameCheck(S.checkId, id)) { S.checkId = null; S.check = null; }
      afterChange(null, true);
    }, (e) => { showError(e); afterChange(null, false); });
  }

  // ---- tables ----------------------------------------------------------------------------
  function setView(view) {
    S.view = view;
    for (const b of root.querySelectorAll('[data-view]')) b.setAttribute('aria-pressed', String(b.dataset.view === view));
    root.querySelector('[data-pane=menu]').hidden = view !== 'menu';
    root.querySelector('[data-pane=tables]').hidden = view !== 'tables';
    if (view === 'tables') { renderFloor(); refreshFloor().catch(showError); }
  }
  for (const b of root.querySelectorAll('[data-view]')) b.addEventListener('click', () => setView(b.dataset.view));
  // A check opened elsewhere on the page (a reservation seated from its queue) is shown.
  root.addEventListener('qm:open-check', (e) => {
    selectCheck(e.detail.checkId);
    setView('menu');
    refreshChecks().catch(showError);
  });

  function minutesUntil(stamp) {
    const at = new Date(String(stamp).replace(' ', 'T'));
    return Math.round((at.getTime() - Date.now()) / 60000);
  }

  function tableButton(tb, onPick) {
    const busy = !!tb.check;
    const parts = [el('span', { class: 'till-table-label', text: tb.label }),
      el('small', { text: t('floor.seats') + ': ' + tb.seats })];
    if (busy) parts.push(el('small', { class: 'num', text: t('till.lines_n', { n: tb.check.n_lines }) + ' · ' + money(tb.check.total_tmt) }));
    else parts.push(el('small', { text: t('floor.free') }));
    if (tb.reservation) {
      const mins = minutesUntil(tb.reservation.requested_for);
      parts.push(el('small', { class: 'till-resv', text: t('till.reserved') + (mins > 0 ? ' · ' + t('floor.min_left', { n: mins }) : '') + ' · ' + (tb.reservation.customer_name || '') }));
    }
    return el('button', {
      type: 'button', class: 'till-table' + (busy ? ' busy' : '') + (tb.shape === 'round' ? ' round' : ''),
      dataset: { tableId: tb.id, state: busy ? 'busy' : 'free' }, onclick: () => onPick(tb),
    }, parts);
  }

  function renderFloor() {
    const box = q('floor');
    box.replaceChildren();
    if (!S.floor) return;
    const rooms = el('div', { class: 'stack' });
    let tables = 0;
    for (const a of S.floor.areas || []) {
      const grid = el('div', { class: 'till-table-grid' });
      for (const tb of a.tables || []) { tables++; grid.append(tableButton(tb, pickTable)); }
      rooms.append(el('section', { class: 'till-area', 'aria-label': a.name }, [el('h3', { text: a.name }), grid]));
    }
    if (!tables) rooms.append(el('p', { class: 'muted', text: t('floor.empty') }));
    const take = el('section', { class: 'till-area till-takeaway', 'aria-label': t('till.takeaway') }, [el('h3', { text: t('till.takeaway') })]);
    for (const c of S.floor.takeaway || []) {
      take.append(el('button', { type: 'button', class: 'till-table busy', dataset: { checkId: c.id }, onclick: () => { selectCheck(c.id); setView('menu'); } }, [
        el('span', { class: 'till-table-label', text: checkName(c) }),
        el('small', { class: 'num', text: t('till.lines_n', { n: c.n_lines }) + ' · ' + money(c.total_tmt) }),
      ]));
    }
    take.append(el('button', { type: 'button', class: 'btn secondary', text: '+ ' + q('new-takeaway').textContent.replace(/^\+\s*/, ''), onclick: () => { startTakeaway(); setView('menu'); } }));
    box.append(rooms, take);
  }

  function pickTable(tb) {
    if (tb.check) { selectCheck(tb.check.id); setView('menu'); return; }
    const draft = newCheck({ table_id: tb.id, title: tb.label + ' · ' + t('till.dine_in') });
    S.checkId = draft;
    S.check = null;
    renderCheck();
    setView('menu');
  }

  function startTakeaway() {
    const draft = newCheck({});
    S.checkId = draft;
    S.check = null;
    renderChecks();
    renderCheck();
  }
  q('new-takeaway').addEventListener('click', startTakeaway);

  async function moveCheck() {
    const id = S.check && S.check.id;
    if (!id) return;
    const dlg = q('move-dialog');
    const box = q('move-tables');
    box.replaceChildren(el('p', { class: 'muted', text: '…' }));
    dlg.querySelector('form').onsubmit = (e) => { e.preventDefault(); dlg.close(); };
    dlg.showModal();
    let floor;
    try { floor = await refreshFloor(); } catch (e) { dlg.close(); showError(e); return; }
    box.replaceChildren();
    for (const a of floor.areas || []) for (const tb of a.tables || []) {
      if (tb.check) continue;
      box.append(tableButton(tb, (picked) => {
        dlg.close();
        serial(() => request('POST', '/fnb/checks/' + id + '/move', { table_id: picked.id }, async () => {
          const f = await refreshFloor();
          for (const ar of f.areas || []) for (const x of ar.tables || []) if (x.id === picked.id && x.check && x.check.id === id) return { ok: true };
          return undefined;
        })).then(() => afterChange(null, false), (e) => { showError(e); afterChange(null, false); });
      }));
    }
    if (!box.children.length) box.append(el('p', { class: 'muted', text: t('till.no_free_tables') }));
  }
  q('move-btn').addEventListener('click', moveCheck);
  if (q('void-check-btn')) q('void-check-btn').addEventListener('click', voidCheck);

  // ---- payment ---------------------------------------------------------------------------
  const METHOD_KINDS = { cash: ['cash'], card: ['card', 'bank'], bank: ['bank', 'card'] };
  const METHOD_KEYS = { cash: 'till.cash', card: 'till.card', bank: 'lbl.bank' };
  const accountsFor = (method) => METHOD_KINDS[method].flatMap((k) => accounts.filter((a) => a.kind === k));
  const methods = Object.keys(METHOD_KINDS).filter((m) => accountsFor(m).length);
  let lastAmountInput = null;
  let due = 0;
  const touch = window.matchMedia('(pointer: coarse)');
  // The first payment takes what the others leave until the cashier types its amount.
  let autoFirst = true;
  function balanceFirst() {
    const rows = Array.from(q('tenders').querySelectorAll('[data-role=tender]'));
    if (!autoFirst || !rows.length) return;
    const others = rows.slice(1).reduce((sum, r) => sum + (parseAmount(r.querySelector('[data-field=amount]').value) || 0), 0);
    rows[0].querySelector('[data-field=amount]').value = Math.max(0, round2(due - others)).toFixed(2);
  }

  function tenderRow(method, amount) {
    const methodSel = el('select', { 'aria-label': t('lbl.method'), dataset: { field: 'method' } },
      methods.map((m) => el('option', { value: m, text: t(METHOD_KEYS[m]) })));
    methodSel.value = method;
    const accSel = el('select', { 'aria-label': t('lbl.account'), dataset: { field: 'account' } });
    const fillAccounts = () => {
      accSel.replaceChildren(...accountsFor(methodSel.value).map((a) => el('option', { value: a.id, text: a.name })));
    };
    fillAccounts();
    methodSel.addEventListener('change', () => { fillAccounts(); payUpdate(); });
    const amountInput = el('input', { type: 'text', inputmode: 'decimal', autocomplete: 'off', 'aria-label': t('lbl.amount'), dataset: { field: 'amount', amount: '' }, value: amount ? amount.toFixed(2) : '' });
    const row = el('div', { class: 'till-tender', dataset: { role: 'tender' } }, [
      methodSel, accSel, amountInput,
      el('button', { type: 'button', class: 'btn secondary icon', 'aria-label': t('till.remove'), text: '×', onclick: () => { row.remove(); balanceFirst(); payUpdate(); } }),
    ]);
    return row;
  }

  function tenders() {
    return Array.from(q('tenders').querySelectorAll('[data-role=tender]')).map((r) => ({
      method: r.querySelector('[data-field=method]').value,
      account_id: Number(r.querySelector('[data-field=account]').value),
      amount: parseAmount(r.querySelector('[data-field=amount]').value),
    }));
  }
  const accountKind = (id) => (accounts.find((a) => a.id === id) || {}).kind;

  function payState() {
    const list = tenders();
    const paid = round2(list.reduce((s, x) => s + (x.amount || 0), 0));
    const tip = parseAmount(q('tip').value);
    const received = parseAmount(q('received').value);
    const tipAccount = list.length ? list[0].account_id : null;
    const cashPart = round2(list.filter((x) => accountKind(x.account_id) === 'cash').reduce((s, x) => s + (x.amount || 0), 0) +
      (tip && accountKind(tipAccount) === 'cash' ? tip : 0));
    return { list, paid, tip, received, tipAccount, cashPart, remaining: round2(due - paid) };
  }

  function payUpdate() {
    const s = payState();
    q('remaining').textContent = money(s.remaining);
    q('change').textContent = s.received !== null && !Number.isNaN(s.received) ? money(s.received - s.cashPart) : '—';
    const quick = q('quick-cash');
    quick.replaceChildren();
    if (s.cashPart > 0) {
      const offers = [s.cashPart];
      for (const step of [5, 10, 50, 100]) {
        const v = Math.ceil(s.cashPart / step) * step;
        if (!offers.some((o) => Math.abs(o - v) < 0.005)) offers.push(v);
      }
      offers.slice(0, 5).forEach((v, i) => quick.append(el('button', {
        type: 'button', class: 'btn secondary', text: i === 0 ? t('till.exact') + ' ' + money(v) : money(v),
        onclick: () => { q('received').value = v.toFixed(2); if (payUpdate()) q('pay-confirm').click(); },
      })));
    }
    return s;
  }

  async function openPay() {
    if (!S.checkId || q('pay-btn').disabled) return;
    clearError();
    await idle();
    const id = await realId(S.checkId).catch(() => null);
    if (!id) return;
    const d = await loadCheck(id);
    if (!d || d.status !== 'open') return;
    if (!(d.lines || []).some((l) => !l.voided)) { showError(t('till.err.empty_check')); return; }
    due = round2(d.total_tmt);
    q('pay-total').textContent = money(due);
    q('tenders').replaceChildren(tenderRow(methods[0] || 'cash', due));
    q('tip').value = '';
    q('received').value = '';
    autoFirst = true;
    q('pay-error').hidden = true;
    q('pay-confirm').disabled = false;
    payUpdate();
    q('pay-dialog').showModal();
    lastAmountInput = q('received');
    // A touch screen would open its keyboard over the quick amounts; a desktop types.
    if (touch.matches) { const quick = q('quick-cash').querySelector('button'); if (quick) quick.focus(); } else q('received').focus();
  }
  q('pay-btn').addEventListener('click', openPay);
  q('jump-pay').addEventListener('click', openPay);
  q('add-tender').addEventListener('click', () => {
    const s = payState();
    const other = methods.find((m) => m !== 'cash') || methods[0];
    q('tenders').append(tenderRow(other, Math.max(0, s.remaining)));
    payUpdate();
  });
  q('pay-form').addEventListener('input', (e) => {
    const first = q('tenders').querySelector('[data-field=amount]');
    if (e.target === first) autoFirst = false;
    else if (e.target.matches('[data-field=amount]')) balanceFirst();
    payUpdate();
  });
  q('pay-form').addEventListener('focusin', (e) => { if (e.target.matches('[data-amount]')) lastAmountInput = e.target; });
  q('keypad').addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || !lastAmountInput) return;
    if (b.dataset.key === 'back') lastAmountInput.value = lastAmountInput.value.slice(0, -1);
    else lastAmountInput.value += b.textContent.trim();
    lastAmountInput.dispatchEvent(new Event('input', { bubbles: true }));
  });

  q('pay-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const dlg = q('pay-dialog');
    if (!e.submitter || e.submitter.value !== 'pay') { dlg.close(); return; }
    const s = payUpdate();
    const err = q('pay-error');
    if (!S.check) { dlg.close(); return; }
    const id = S.check.id;
    // The server decides whether the tenders will do and says why not; what the cashier
    // typed goes as typed when it is no amount, so the refusal names it. No empty tip.
    const sent = (v, field) => (Number.isNaN(v) ? String(field.value).trim() : v === null ? null : round2(v));
    const rows = Array.from(q('tenders').querySelectorAll('[data-role=tender] [data-field=amount]'));
    const payments = s.list.map((x, i) => ({ method: x.method, amount: sent(x.amount, rows[i]), account_id: x.account_id }));
    if (s.tip !== null) payments.push({ method: 'tip', amount: sent(s.tip, q('tip')), account_id: s.tipAccount });
    const body = { payments, notes: '', cash_received: sent(s.received, q('received')) };
    q('pay-confirm').disabled = true;
    err.hidden = true;
    // The close is keyed by the check on the server: sending it again returns the same sale.
    serial(() => request('POST', '/fnb/checks/' + id + '/close', body)).then((r) => {
      dlg.close();
      if (sameCheck(S.checkId, id)) { S.checkId = null; S.check = null; }
      afterChange(null, true);
      showDone(r, body.cash_received !== null ? round2(body.cash_received - s.cashPart) : null);
      if (root.dataset.autoPrint === '1') printReceipt(r.receipt_url || '/receipt/' + r.sale_id);
    }, (e2) => {
      q('pay-confirm').disabled = false;
      err.textContent = errText(e2);
      err.hidden = false;
      if (codeOf(e2) === 'check_changed_since_post' || codeOf(e2) === 'payments_total_mismatch') loadCheck(id);
    });
  });

  // The shop prints every receipt: the receipt page prints itself in a frame of this page,
  // so the till stays where it is.
  function printReceipt(url) {
    const old = document.querySelector('iframe[data-role=receipt-print]');
    if (old) old.remove();
    const frame = el('iframe', { class: 'print-frame', title: t('till.view_receipt'), tabindex: '-1', 'aria-hidden': 'true', dataset: { role: 'receipt-print' } });
    frame.src = url + (url.includes('?') ? '&' : '?') + 'print=1';
    document.body.append(frame);
  }

  // The sale just recorded stays in view (its number, the change to hand back, the receipt)
  // without holding the till: the next tap on the menu starts the next check.
  function showDone(r, change) {
    const box = q('done');
    q('done-title').textContent = t('till.doc_ready', { doc_no: r.doc_no });
    const facts = q('done-facts');
    facts.replaceChildren(el('dt', { text: t('lbl.amount') }), el('dd', { class: 'num', text: money(r.total_tmt) }));
    if (change !== null && change !== undefined) facts.append(el('dt', { text: t('till.change_due') }), el('dd', { class: 'num', dataset: { role: 'done-change' }, text: money(change) }));
    q('receipt-link').href = r.receipt_url || '/receipt/' + r.sale_id;
    const refund = q('done-refund');
    if (refund) refund.onclick = () => { hideDone(); refundSale(r.sale_id); };
    box.dataset.saleId = r.sale_id;
    box.hidden = false;
  }
  function hideDone() { q('done').hidden = true; }
  q('done-close').addEventListener('click', hideDone);

  // ---- recent sales and refunds ------------------------------------------------------------
  // The open day's sales as the server has them, whichever till or sign-in rang them up:
  // newest first, a page at a time, narrowed by a part of the number.
  const recent = { q: '', next: null, seq: 0 };
  async function loadRecent(more) {
    const seq = ++recent.seq;
    const box = q('recent-list');
    const params = new URLSearchParams({ limit: '20' });
    if (recent.q) params.set('q', recent.q);
    if (more && recent.next) params.set('before', String(recent.next));
    let r;
    try { r = await get('/fnb/sales?' + params); } catch (e) {
      if (seq === recent.seq) { box.replaceChildren(el('li', { class: 'field-error', role: 'alert', text: errText(e) })); q('recent-more').hidden = true; }
      return;
    }
    if (seq !== recent.seq) return;  // an answer to an older search
    if (!more) box.replaceChildren();
    for (const x of r.sales || []) box.append(recentRow(x));
    recent.next = r.next_before;
    q('recent-more').hidden = !r.next_before;
    if (!box.children.length)
      box.append(el('li', { class: 'muted', text: t(r.session_id ? 'till.no_sales' : 'till.no_day_sales') }));
  }
  function recentRow(x) {
    const at = new Date(String(x.created_at).replace(' ', 'T') + 'Z');
    const done = x.status === 'reversed' || (x.n_lines > 0 && x.refunded_lines >= x.n_lines);
    return el('li', { dataset: { saleId: x.id } }, [
      el('span', { text: x.doc_no }),
      el('small', { class: 'muted num', text: Number.isNaN(at.getTime()) ? '' : at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }) }),
      el('span', { class: 'num', text: money(x.total_tmt) }),
      x.status === 'reversed' ? el('span', { class: 'tag off', text: t('till.voided') }) : null,
      x.status !== 'reversed' && x.refunded_lines > 0 ? el('span', { class: 'tag', text: t('till.refunded') }) : null,
      el('a', { class: 'btn secondary', href: x.receipt_url, target: '_blank', rel: 'noopener', text: t('till.view_receipt') }),
      canManage && !done ? el('button', { type: 'button', class: 'btn danger', text: t('till.refund'), onclick: () => { q('recent-dialog').close(); refundSale(x.id); } }) : null,
    ]);
  }
  let recentTimer = null;
  q('recent-search').addEventListener('input', () => {
    clearTimeout(recentTimer);
    recentTimer = setTimeout(() => { recent.q = q('recent-search').value.trim(); loadRecent(false); }, 200);
  });
  q('recent-search').addEventListener('keydown', (e) => { if (e.key === 'Enter') e.preventDefault(); });
  q('recent-more').addEventListener('click', () => loadRecent(true));
  q('recent-btn').addEventListener('click', () => {
    q('recent-search').value = '';
    recent.q = '';
    recent.next = null;
    q('recent-list').replaceChildren(el('li', { class: 'muted', text: '…' }));
    q('recent-more').hidden = true;
    q('recent-dialog').querySelector('form').onsubmit = (e) => { e.preventDefault(); if (!e.submitter || e.submitter.value === 'cancel') q('recent-dialog').close(); };
    q('recent-dialog').showModal();
    loadRecent(false);
  });

  async function refundSale(saleId) {
    clearError();
    let r;
    try { r = await get('/receipt/' + saleId + '/json'); } catch (e) { showError(e); return; }
    const picked = await askReason(t('till.refund') + ' · ' + r.sale.doc_no, {
      legend: r.sale.doc_no, lines: r.lines || [], refunded: r.refunded_line_ids || [],
    });
    if (!picked) return;
    serial(() => request('POST', '/fnb/sales/' + saleId + '/refund', { reason: picked.reason, sale_line_ids: picked.lines }, async () => {
      const again = await get('/receipt/' + saleId + '/json');
      return picked.lines.every((id) => (again.refunded_line_ids || []).includes(id)) ? { ok: true, doc_no: '' } : undefined;
    })).then((res) => {
      notice(t('till.refund_done', { doc_no: res.doc_no || '' }));
      refreshAvail();
    }, showError);
  }

  // ---- the day -----------------------------------------------------------------------------
  function renderDay() {
    // Open: the bar says so and leads to the count; closed: the banner offers the opening.
    q('day-state').textContent = t('day.session_open');
    q('day-btn').hidden = !S.dayOpen;
    q('day-banner').hidden = S.dayOpen;
  }

  function openDayDialog() {
    const dlg = q('day-dialog');
    q('day-open-part').hidden = S.dayOpen;
    q('day-close-part').hidden = !S.dayOpen;
    q('day-result').hidden = true;
    q('day-error').hidden = true;
    q('z-link').hidden = true;
    dlg.showModal();
    const f = S.dayOpen ? q('counted') : q('float');
    if (f) f.focus();
  }
  q('day-btn').addEventListener('click', openDayDialog);
  q('day-open-inline').addEventListener('click', openDayDialog);

  q('day-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const dlg = q('day-dialog');
    let action = e.submitter ? e.submitter.value : '';
    // Enter in a field submits through the form's first button, which may be the hidden one.
    if (action === 'open' && S.dayOpen) action = q('counted') ? 'close' : 'cancel';
    const err = q('day-error');
    err.hidden = true;
    if (action === 'open') {
      const v = parseAmount(q('float').value);
      if (v === null ? false : Number.isNaN(v)) { err.textContent = t('till.err.bad_amount'); err.hidden = false; return; }
      serial(() => request('POST', '/fnb/day/open', { opening_float: v || 0 })).then(() => {
        S.dayOpen = true; renderDay(); dlg.close(); notice(t('till.day_opened'));
      }, (e2) => {
        // Open already (another till, or an earlier attempt that got through): the day is open.
        if (codeOf(e2) === 'session_already_open') { S.dayOpen = true; renderDay(); dlg.close(); return; }
        err.textContent = errText(e2); err.hidden = false;
      });
    } else if (action === 'close') {
      const v = parseAmount(q('counted').value);
      if (v === null || Number.isNaN(v)) { err.textContent = t('till.err.bad_amount'); err.hidden = false; return; }
      serial(() => request('POST', '/fnb/day/close', { counted_cash: v, notes: q('day-notes').value })).then((r) => {
        S.dayOpen = false;
        renderDay();
        q('day-close-part').hidden = true;
        const res = q('day-result');
        res.replaceChildren(
          el('dt', { text: t('day.expected') }), el('dd', { class: 'num', dataset: { role: 'expected' }, text: money(r.expected_cash) }),
          el('dt', { text: t('day.counted') }), el('dd', { class: 'num', text: money(r.counted_cash) }),
          el('dt', { text: t('day.over_short') }), el('dd', { class: 'num', dataset: { role: 'over-short' }, text: money(r.over_short) }));
        res.hidden = false;
        q('z-link').href = r.z_url;
        q('z-link').hidden = false;
        notice(t('till.day_closed'));
      }, (e2) => {
        let text = errText(e2);
        if (codeOf(e2) === 'open_checks') text += ': ' + (e2.detail.checks || []).map((c) => c.label).join(', ');
        if (codeOf(e2) === 'no_open_session') { S.dayOpen = false; renderDay(); text = t('day.no_session'); }
        err.textContent = text;
        err.hidden = false;
      });
    } else dlg.close();
  });

  // ---- keyboard ------------------------------------------------------------------------------
  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
    if (root.querySelector('dialog[open]')) return;
    const typing = e.target.matches && e.target.matches('input, select, textarea');
    if (typing) return;
    if (e.key === '/') { e.preventDefault(); setView('menu'); q('search').focus(); }
    // Enter pays, also right after a click left the focus on a menu tile (Space adds it).
    else if (e.key === 'Enter' && !(e.target.matches && e.target.matches('button:not(.till-tile), a'))) { e.preventDefault(); openPay(); }
    else if (/^[1-9]$/.test(e.key)) { S.qtyNext = Number(e.key); renderQtyNext(); }
    else if (e.key === '0' || e.key === 'Escape') { S.qtyNext = null; renderQtyNext(); }
    else if (e.key === 't' || e.key === 'T') setView('tables');
    else if (e.key === 'm' || e.key === 'M') setView('menu');
  });

  // ---- guest orders (till_guest_orders.js) ---------------------------------------------------
  // An accepted guest order is an ordinary open check from now on: it joins the list and
  // becomes the current check. The queue shows refusals in the till's own words.
  root.addEventListener('qm:guest-accepted', (e) => {
    refreshChecks().then(() => selectCheck(e.detail.check_id)).catch(showError);
  });
  root.qmErrText = errText;

  // ---- start ---------------------------------------------------------------------------------
  document.addEventListener('visibilitychange', () => { if (!document.hidden) { refreshAvail(); refreshChecks().catch(showError); } });
  // Other tills change stock and open checks too.
  setInterval(() => { if (!document.hidden) { refreshAvail(); refreshChecks().catch(() => {}); } }, 30000);
  renderDay();
  renderCheck();
  renderNet();
  Promise.all([loadMenu(), refreshAvail(), refreshChecks()]).then(() => {
    let last = null;
    try { last = Number(sessionStorage.getItem('qm-till-check')) || null; } catch (e) { last = null; }
    if (last && S.checks.some((c) => c.id === last)) selectCheck(last);
    root.dataset.ready = '1';
    if (performance.mark) performance.mark('till-ready');
  }, (e) => { showError(e); root.dataset.ready = '1'; });
})();
