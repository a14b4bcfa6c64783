// The till's reservation queue: the table requests guests sent from the storefront, and the
// confirmed and seated visits, newest request first. Staff confirm a request (the server
// picks the smallest free table that fits), decline it, cancel a confirmed one or mark a
// no-show, and seat the party, which opens a dine-in check on the table that the till then
// shows. Guests' names and phones are put on the page as text, never as markup.
//
// The queue is the "Reservations" tab of the till's guest dialog, beside the guest orders'
// tab; the dialog's button shows how many requests wait.
(function () {
  'use strict';
  const root = document.getElementById('till');
  const panel = root && root.querySelector('[data-role="resv-panel"]');
  if (!panel) return;
  const T = JSON.parse(root.dataset.i18n || '{}');
  const canManage = root.dataset.canManage === '1';
  const q = (role) => root.querySelector('[data-role="' + role + '"]');
  const t = (key, args) => {
    let s = Object.prototype.hasOwnProperty.call(T, key) ? T[key] : key;
    if (args) for (const k of Object.keys(args)) s = s.split('{' + k + '}').join(String(args[k]));
    return s;
  };
  function el(tag, props, children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'text') e.textContent = v;
      else if (k === 'class') e.className = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else if (k === 'dataset') Object.assign(e.dataset, v);
      else e.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children || []) if (c) e.append(c);
    return e;
  }

  const list = panel.querySelector('[data-role="resv-list"]');
  const errBox = panel.querySelector('[data-role="resv-error"]');
  const badge = q('resv-badge');
  const dialog = q('guest-dialog');
  let filter = 'awaiting';
  let busy = false;

  async function call(method, url) {
    const res = await fetch(url, {
      method, credentials: 'same-origin', cache: 'no-store',
      headers: { Accept: 'application/json' },
    });
    const body = await res.json().catch(() => ({}));
    if (!res.ok) {
      const code = body && body.detail && typeof body.detail === 'object' ? body.detail.code : '';
      const key = code && Object.prototype.hasOwnProperty.call(T, 'resv.err.' + code) ? 'resv.err.' + code : 'resv.err.generic';
      throw new Error(res.status === 403 ? t('till.err.forbidden') : t(key));
    }
    return body;
  }

  function showError(text) {
    errBox.textContent = text || '';
    errBox.hidden = !text;
  }

  function when(stamp) { return String(stamp || '').slice(0, 16); }

  function actionsOf(r) {
    const act = (label, action, kind) => el('button', {
      type: 'button', class: kind === 'primary' ? 'btn' : 'btn ' + (kind || 'secondary'), text: label,
      dataset: { action }, onclick: () => decide(r, action),
    });
    if (r.status === 'awaiting') return [act(t('resv.confirm'), 'confirm', 'primary'), canManage && act(t('resv.reject'), 'reject', 'danger')];
    if (r.status === 'confirmed') return [act(t('resv.seat'), 'seat', 'primary'), canManage && act(t('resv.no_show'), 'no-show'), canManage && act(t('resv.cancel'), 'cancel', 'danger')];
    return [];
  }

  function row(r) {
    const table = r.table_label ? t('resv.table') + ' ' + r.table_label + (r.area_name ? ' · ' + r.area_name : '') : '';
    return el('li', { class: 'till-resv-row', dataset: { reservationId: r.id, status: r.status } }, [
      el('div', { class: 'till-resv-main' }, [
        el('strong', { class: 'till-resv-name', text: r.customer_name }),
        el('span', { class: 'num', text: when(r.requested_for) }),
        el('span', { text: t('resv.party', { n: r.party_size }) }),
        table && el('span', { class: 'tag', text: table }),
        el('small', { class: 'muted', text: r.reservation_ref + ' · ' + t('resv.phone') + ' ' + r.phone }),
      ]),
      el('div', { class: 'actions' }, actionsOf(r)),
    ]);
  }

  async function load() {
    try {
      const body = await call('GET', '/fnb/guest-reservations?status=' + encodeURIComponent(filter));
      const rows = body.reservations || [];
      list.replaceChildren(...(rows.length ? rows.map(row) : [el('li', { class: 'muted', text: t('resv.empty') })]));
      if (filter === 'awaiting') setBadge(rows.length);
    } catch (e) { showError(e.message); }
  }

  function setBadge(n) {
    if (!badge) return;
    badge.textContent = String(n);
    badge.hidden = !n;
  }

  async function decide(r, action) {
    if (busy) return;
    busy = true;
    showError('');
    for (const b of list.querySelectorAll('button')) b.disabled = true;
    try {
      const body = await call('POST', '/fnb/guest-reservations/' + r.id + '/' + action);
      if (action === 'seat' && body.check_id) {
        // The party sits down: the till opens the new check on its table.
        if (dialog && dialog.open) dialog.close();
        root.dispatchEvent(new CustomEvent('qm:open-check', { detail: { checkId: body.check_id } }));
      }
    } catch (e) { showError(e.message); }
    busy = false;
    await load();
  }

  for (const b of panel.querySelectorAll('[data-resv-list]')) {
    b.addEventListener('click', () => {
      filter = b.dataset.resvList;
      for (const o of panel.querySelectorAll('[data-resv-list]')) o.setAttribute('aria-pressed', String(o === b));
      showError('');
      load();
    });
  }
  const history = panel.querySelector('[data-role="resv-history"]');
  if (history) history.addEventListener('change', () => {
    if (!history.value) return;
    filter = history.value;
    for (const o of panel.querySelectorAll('[data-resv-list]')) o.setAttribute('aria-pressed', 'false');
    load();
  });
  // The dialog's two tabs: guest orders and reservations.
  const tabs = dialog ? [...dialog.querySelectorAll('[data-guest-tab]')] : [];
  function selectTab(tab) {
    for (const x of tabs) {
      const on = x === tab;
      x.setAttribute('aria-selected', String(on));
      x.tabIndex = on ? 0 : -1;
      document.getElementById(x.getAttribute('aria-controls')).hidden = !on;
    }
    if (tab.dataset.guestTab === 'resv') { showError(''); load(); }
  }
  for (const tab of tabs) {
    tab.addEventListener('click', () => selectTab(tab));
    tab.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      const next = tabs[(tabs.indexOf(tab) + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
      next.focus();
      selectTab(next);
    });
  }
  const open = q('guest-btn');
  if (open) open.addEventListener('click', () => { if (!panel.hidden) { showError(''); load(); } });
  const refresh = panel.querySelector('[data-role="resv-refresh"]');
  if (refresh) refresh.addEventListener('click', load);

  // The waiting requests keep the badge fresh while the till is open.
  async function poll() {
    if (!document.hidden && !(dialog && dialog.open)) {
      try {
        const body = await call('GET', '/fnb/guest-reservations?status=awaiting');
        setBadge((body.reservations || []).length);
      } catch (e) { /* the next round tries again */ }
    }
    setTimeout(poll, 30000);
  }
  poll();
})();
