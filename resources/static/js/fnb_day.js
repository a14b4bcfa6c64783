// The day page: open and close post JSON and answer on the page; without this script the
// same forms post as plain forms and the server answers with a redirect.
(function () {
  'use strict';
  const money = (v) => Number(v).toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });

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

  function showError(form, text) {
    const box = form.querySelector('[data-role=error]');
    box.textContent = text;
    box.hidden = !text;
  }

  const openForm = document.querySelector('form[data-role=day-open]');
  if (openForm) {
    openForm.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const button = openForm.querySelector('button[type=submit]');
      button.disabled = true;
      showError(openForm, '');
      try {
        const r = await post(openForm.action, { opening_float: openForm.elements.opening_float.value });
        if (r.ok || (r.data && r.data.detail && r.data.detail.code === 'session_already_open')) {
          window.location.reload();
          return;
        }
        showError(openForm, openForm.dataset.msgGeneric);
      } catch (e) {
        showError(openForm, openForm.dataset.msgGeneric);
      }
      button.disabled = false;
    });
  }

  const closeForm = document.querySelector('form[data-role=day-close]');
  if (closeForm) {
    const result = document.querySelector('[data-role=day-result]');
    const checks = closeForm.querySelector('[data-role=error-checks]');
    closeForm.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const button = closeForm.querySelector('button[type=submit]');
      button.disabled = true;
      showError(closeForm, '');
      checks.hidden = true;
      checks.replaceChildren();
      try {
        const r = await post(closeForm.action, {
          counted_cash: closeForm.elements.counted_cash.value,
          notes: closeForm.elements.notes.value,
        });
        if (r.ok) {
          result.querySelector('[data-role=counted]').textContent = money(r.data.counted_cash);
          result.querySelector('[data-role=expected]').textContent = money(r.data.expected_cash);
          result.querySelector('[data-role=over-short]').textContent = money(r.data.over_short);
          result.querySelector('[data-role=result-drift]').hidden = !r.data.cash_basis_drift;
          result.querySelector('[data-role=z-link]').href = r.data.z_url;
          closeForm.hidden = true;
          document.querySelector('[data-role=day-session]')?.setAttribute('hidden', '');
          result.hidden = false;
          result.querySelector('[data-role=z-link]').focus();
          return;
        }
        const code = r.data && r.data.detail && r.data.detail.code;
        if (code === 'open_checks') {
          showError(closeForm, closeForm.dataset.msgOpenChecks);
          for (const c of r.data.detail.checks || []) {
            const li = document.createElement('li');
            li.textContent = c.label;  // a name people typed: text, never markup
            checks.append(li);
          }
          checks.hidden = false;
        } else if (code === 'no_open_session') {
          showError(closeForm, closeForm.dataset.msgNoSession);
        } else {
          showError(closeForm, closeForm.dataset.msgGeneric);
        }
      } catch (e) {
        showError(closeForm, closeForm.dataset.msgGeneric);
      }
      button.disabled = false;
    });
  }
})();
