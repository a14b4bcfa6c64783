// The reservation pages of the storefront. The booking form sends the request as JSON with a
// token the browser makes up (a version-4 UUID, kept for retries of the same request) and
// opens the tracking page it is given; the tracking page follows the status while the visit
// is still ahead. Texts from the server are put on the page as text only.
(function () {
  'use strict';

  function data(id) {
    const node = document.getElementById(id);
    return node ? JSON.parse(node.textContent || '{}') : null;
  }

  function uuid4() {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }

  // ---- the booking form ------------------------------------------------------------------
  const book = data('g-reserve-data');
  const form = document.querySelector('[data-role="reserve-form"]');
  if (book && form) {
    const T = book.texts || {};
    const errBox = form.querySelector('[data-role="reserve-error"]');
    const submit = form.querySelector('[data-role="reserve-submit"]');
    const messages = {
      customer_name_required: 'guest.name_required',
      phone_required: 'guest.phone_required',
      invalid_party_size: 'guest.party_size_invalid',
      invalid_reservation: 'guest.reservation_slot_invalid',
      no_table_capacity: 'guest.no_table_capacity',
      too_many_reservations: 'guest.too_many_reservations',
    };
    let token = null;  // one request, however often it is sent
    let lastBody = '';
    function show(key) { errBox.textContent = T[key] || T['guest.reservation_error'] || ''; }
    form.addEventListener('input', () => { errBox.textContent = ''; });
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      errBox.textContent = '';
      const f = new FormData(form);
      const fields = {
        customer_name: String(f.get('customer_name') || '').trim(),
        phone: String(f.get('phone') || '').trim(),
        party_size: Number(f.get('party_size')),
        requested_for: String(f.get('requested_for') || ''),
        website: String(f.get('website') || ''),
      };
      if (!fields.customer_name) return show('guest.name_required');
      if (fields.phone.length < 5) return show('guest.phone_required');
      if (!fields.requested_for) return show('guest.reservation_slot_invalid');
      const key = JSON.stringify(fields);
      if (!token || key !== lastBody) token = uuid4();
      lastBody = key;
      submit.disabled = true;
      try {
        const res = await fetch(book.post_url, {
          method: 'POST',
          credentials: 'same-origin',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          body: JSON.stringify(Object.assign({ reservation_token: token }, fields)),
        });
        const body = await res.json().catch(() => ({}));
        if (res.ok && body.status_url) { window.location.assign(body.status_url); return; }
        const code = body && body.detail && body.detail.code;
        if (res.status === 404) show('guest.reservations_closed');
        else show(messages[code] || 'guest.reservation_error');
      } catch (e) {
        show('guest.reservation_error');
      }
      submit.disabled = false;
    });
  }

  // ---- the tracking page -----------------------------------------------------------------
  const track = data('g-res-data');
  const title = document.querySelector('[data-role="res-title"]');
  if (track && title) {
    const hint = document.querySelector('[data-role="res-hint"]');
    const table = document.querySelector('[data-role="res-table"]');
    const settled = ['rejected', 'completed', 'cancelled', 'no_show', 'expired'];
    let status = track.status;
    let timer = 0;
    function draw(s) {
      status = s.status;
      title.dataset.status = s.status;
      title.textContent = track.titles[s.status] || s.status;
      const h = track.hints[s.status];
      hint.hidden = !h;
      hint.textContent = h || '';
      table.textContent = s.table_label ? s.table_label + ' · ' + (s.area_name || '') : '—';
    }
    async function poll() {
      clearTimeout(timer);
      if (settled.includes(status)) return;
      try {
        const res = await fetch(track.status_url, { headers: { Accept: 'application/json' }, cache: 'no-store' });
        if (res.ok) draw(await res.json());
      } catch (e) { /* offline for now: the next round tries again */ }
      if (!settled.includes(status)) timer = setTimeout(poll, document.hidden ? 60000 : 5000);
    }
    timer = setTimeout(poll, 5000);
    document.addEventListener('visibilitychange', () => { if (!document.hidden) poll(); });
  }
})();
