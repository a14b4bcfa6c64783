// The tables page: its forms send the floor plan's JSON calls and, once the server agrees,
// show the page again from the server. A refusal is shown beside the form and leaves what
// was typed in place.
(function () {
  'use strict';
  const root = document.querySelector('[data-role=tables-page]');
  if (!root) return;
  const messages = JSON.parse(root.dataset.messages || '{}');

  async function post(url, body) {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
      credentials: 'same-origin',
    });
    let data = null;
    try { data = await res.json(); } catch (e) { data = null; }
    return { ok: res.ok, data };
  }

  function clearErrors(form) {
    for (const box of form.querySelectorAll('[data-error-for]')) { box.textContent = ''; box.hidden = true; }
    for (const el of form.querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
  }

  // The message of a refusal, beside the field it names when the form has a place for it.
  function showError(form, data) {
    const detail = data && data.detail;
    const code = detail && typeof detail === 'object' ? detail.code : null;
    const text = (code && messages[code]) || messages.generic;
    const field = (detail && detail.field) || ({ bad_seats: 'seats', bad_shape: 'shape' })[code];
    const box = form.querySelector(`[data-error-for="${field}"]`) || form.querySelector('[data-error-for=form]');
    box.textContent = text;
    box.hidden = false;
    const input = field && form.elements[field];
    if (input) { input.setAttribute('aria-invalid', 'true'); input.focus(); }
  }

  function fields(form) {
    const body = {};
    for (const el of form.elements) {
      if (!el.name) continue;
      if (el.name === 'seats' || el.name === 'area_id') body[el.name] = el.value === '' ? el.value : Number(el.value);
      else body[el.name] = el.value;
    }
    return body;
  }

  async function send(form, url, body) {
    const buttons = form.querySelectorAll('button');
    for (const b of buttons) b.disabled = true;
    clearErrors(form);
    try {
      const r = await post(url, body);
      if (r.ok) { window.location.reload(); return; }
      showError(form, r.data);
    } catch (e) {
      showError(form, null);
    }
    for (const b of buttons) b.disabled = false;
  }

  for (const form of root.querySelectorAll('form')) {
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      send(form, form.action, fields(form));
    });
  }
  for (const button of root.querySelectorAll('[data-role=delete-table], [data-role=delete-area]')) {
    button.addEventListener('click', () => {
      const isTable = button.dataset.role === 'delete-table';
      if (!window.confirm(isTable ? root.dataset.confirmTable : root.dataset.confirmArea)) return;
      send(button.closest('form'), button.dataset.action, {});
    });
  }
})();
