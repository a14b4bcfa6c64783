// The till's queue of guest orders: a badge with the orders waiting for a decision, a
// short sound when a new one arrives, and the list where a cashier accepts an order (it
// becomes the current check), moves an accepted one through its stages, or a manager
// rejects it. The queue is read again every few seconds and whenever the page comes back
// into view. Everything a guest typed is put on the page as text, never as markup.
(function () {
  'use strict';
  const root = document.getElementById('till');
  if (!root) return;
  const q = (role) => root.querySelector('[data-role="' + role + '"]');
  const btn = q('guest-btn'), badge = q('guest-badge'), dialog = q('guest-dialog');
  const list = q('guest-list'), errorEl = q('guest-error'), sound = q('guest-sound');
  if (!btn || !dialog) return;
  const T = JSON.parse(root.dataset.i18n || '{}');
  const canManage = root.dataset.canManage === '1';
  const POLL_MS = 5000;
  let shown = 'awaiting';
  let known = null;  // ids of awaiting orders already announced
  let busy = false;

  function t(key, args) {
    let s = Object.prototype.hasOwnProperty.call(T, key) ? T[key] : key;
    if (args) for (const k of Object.keys(args)) s = s.split('{' + k + '}').join(String(args[k]));
    return s;
  }
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  const money = (v) => (Math.round((Number(v) || 0) * 100) / 100).toFixed(2);

  // A short two-tone chime, made here as a WAV so the page needs no sound file.
  function chime() {
    const rate = 16000, n = Math.floor(rate * 0.35);
    const buf = new DataView(new ArrayBuffer(44 + n * 2));
    const str = (o, s) => { for (let i = 0; i < s.length; i++) buf.setUint8(o + i, s.charCodeAt(i)); };
    str(0, 'RIFF'); buf.setUint32(4, 36 + n * 2, true); str(8, 'WAVE'); str(12, 'fmt ');
    buf.setUint32(16, 16, true); buf.setUint16(20, 1, true); buf.setUint16(22, 1, true);
    buf.setUint32(24, rate, true); buf.setUint32(28, rate * 2, true); buf.setUint16(32, 2, true);
    buf.setUint16(34, 16, true); str(36, 'data'); buf.setUint32(40, n * 2, true);
    for (let i = 0; i < n; i++) {
      const f = i < n / 2 ? 880 : 1320, fade = 1 - i / n;
      buf.setInt16(44 + i * 2, Math.sin(2 * Math.PI * f * i / rate) * 12000 * fade, true);
    }
    let bin = '';
    const bytes = new Uint8Array(buf.buffer);
    for (let i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
    return 'data:audio/wav;base64,' + btoa(bin);
  }
  if (sound) sound.src = chime();

  async function call(method, url, body) {
    const r = await fetch(url, {
      method, credentials: 'same-origin', cache: 'no-store',
      headers: body ? { 'Content-Type': 'application/json', Accept: 'application/json' } : { Accept: 'application/json' },
      body: body ? JSON.stringify(body) : undefined,
    });
    const j = await r.json().catch(() => ({}));
    if (!r.ok) {
      const code = j && j.detail && typeof j.detail === 'object' ? j.detail.code : null;
      const key = code && 'till.err.' + code;
      throw new Error(key && Object.prototype.hasOwnProperty.call(T, key) ? t(key)
        : (typeof j.detail === 'string' ? j.detail : t('till.error_generic')));
    }
    return j;
  }
  function showError(e) {
    errorEl.textContent = e ? e.message : '';
    errorEl.hidden = !e;
  }

  function announce(fresh) {
    if (sound) {
      try { sound.currentTime = 0; } catch (e) { /* not loaded yet */ }
      const p = sound.play();
      if (p && p.catch) p.catch(() => { /* the browser wants a tap first */ });
    }
    root.dispatchEvent(new CustomEvent('qm:guest-order-new', { detail: { orders: fresh } }));
    const notice = q('notice');
    if (notice) { notice.textContent = t('till.guest.new', { ref: fresh.map((o) => o.order_ref).join(', ') }); notice.hidden = false; }
  }

  function renderBadge(n) {
    badge.textContent = String(n);
    badge.hidden = n === 0;
    btn.classList.toggle('is-alert', n > 0);
  }

  function entry(o) {
    const li = el('li', 'till-guest-order');
    li.dataset.guestOrder = String(o.id);
    const head = el('div', 'till-row');
    head.append(el('strong', null, o.order_ref), el('span', 'tag', t('till.guest.mode_' + o.fulfillment_type)));
    if (o.fulfillment_stage) head.append(el('span', 'tag', t('till.guest.stage_' + o.fulfillment_stage)));
    li.append(head);
    const who = [o.customer_name, o.phone, o.table_label && (o.area_name ? o.table_label + ' · ' + o.area_name : o.table_label)]
      .filter(Boolean).join(' · ');
    li.append(el('p', null, who));
    if (o.delivery_address) li.append(el('p', 'muted', o.delivery_address));
    const lines = el('ul', 'till-guest-lines');
    for (const l of o.lines) {
      const row = el('li', null, l.qty + ' × ' + l.item_name);
      if (l.modifier_labels.length) row.append(el('span', 'muted', ' (' + l.modifier_labels.join(', ') + ')'));
      row.append(el('span', 'num', ' ' + money(l.line_total_tmt)));
      lines.append(row);
    }
    li.append(lines, el('p', 'num', money(o.total_tmt)));
    const actions = el('div', 'actions');
    const action = (label, fn, cls) => {
      const b = el('button', cls || 'btn', label);
      b.type = 'button';
      b.addEventListener('click', async () => {
        if (busy) return;
        busy = true;
        showError(null);
        try { await fn(); } catch (e) { showError(e); } finally { busy = false; }
        refresh(true);
      });
      actions.append(b);
      return b;
    };
    const base = '/fnb/guest-orders/' + o.id;
    if (o.status === 'awaiting') {
      action(t('till.guest.accept'), async () => {
        const a = await call('POST', base + '/accept');
        root.dispatchEvent(new CustomEvent('qm:guest-accepted', { detail: { check_id: a.check_id } }));
      }).dataset.role = 'guest-accept';
      if (canManage)
        action(t('till.guest.reject'), async () => {
          if (!confirm(t('till.guest.reject_confirm', { ref: o.order_ref }))) return;
          await call('POST', base + '/reject');
        }, 'btn danger').dataset.role = 'guest-reject';
    } else if (o.status === 'accepted') {
      const stages = ['preparing', 'ready'];
      if (o.fulfillment_type === 'delivery') stages.push('dispatched');
      for (const s of stages)
        action(t('till.guest.stage_' + s), () => call('POST', base + '/stage', { stage: s }), 'btn secondary')
          .dataset.role = 'guest-stage-' + s;
      action(t('till.guest.open_check'), async () => {
        root.dispatchEvent(new CustomEvent('qm:guest-accepted', { detail: { check_id: o.check_id } }));
        dialog.close();
      }, 'btn secondary');
    }
    li.append(actions);
    return li;
  }

  function renderList(orders) {
    list.textContent = '';
    if (!orders.length) { list.append(el('li', 'muted', t('till.guest.none'))); return; }
    for (const o of orders) list.append(entry(o));
  }

  let timer = null;
  async function refresh(now) {
    clearTimeout(timer);
    try {
      const awaiting = (await call('GET', '/fnb/guest-orders?status=awaiting')).orders;
      renderBadge(awaiting.length);
      const ids = new Set(awaiting.map((o) => o.id));
      const fresh = awaiting.filter((o) => !known || !known.has(o.id));
      if (fresh.length) announce(fresh);
      known = ids;
      if (dialog.open)
        renderList(shown === 'awaiting' ? awaiting : (await call('GET', '/fnb/guest-orders?status=accepted')).orders);
      root.dataset.guestReady = '1';
    } catch (e) {
      if (dialog.open && now) showError(e);
    }
    timer = setTimeout(refresh, POLL_MS);
  }

  btn.addEventListener('click', () => {
    showError(null);
    dialog.showModal();
    refresh(true);
  });
  dialog.querySelectorAll('[data-guest-list]').forEach((b) => b.addEventListener('click', () => {
    shown = b.dataset.guestList;
    dialog.querySelectorAll('[data-guest-list]').forEach((x) => x.setAttribute('aria-pressed', String(x === b)));
    refresh(true);
  }));
  document.addEventListener('visibilitychange', () => { if (!document.hidden) refresh(); });
  refresh();
})();
