// The receipt page: the roll it prints on (the page is as long as the receipt, without
// margins, so the printer cuts after the last line), printing at once when the till asks,
// and a manager's till void or refund of the sale with the reason in the cashier's words.
(function () {
  'use strict';
  const root = document.querySelector('[data-role=receipt]');
  if (!root) return;
  const paper = root.querySelector('[data-role=receipt-paper]');
  let T = {};
  try { T = JSON.parse(root.dataset.i18n || '{}'); } catch (e) { T = {}; }
  const t = (key, args) => {
    let s = Object.prototype.hasOwnProperty.call(T, key) ? T[key] : T['till.error_generic'] || key;
    if (args) for (const k of Object.keys(args)) s = s.split('{' + k + '}').join(String(args[k]));
    return s;
  };

  // One page of the roll's width and the receipt's height; the rule is replaced whenever
  // the receipt's height changes (the logo loading, a font).
  let pageRule = -1;
  function sizePage() {
    const sheet = document.styleSheets[0];
    if (!sheet || !paper) return;
    const mm = Math.ceil(paper.getBoundingClientRect().height * 25.4 / 96) + 2;
    const rule = '@page { size: ' + (root.dataset.paper || '80') + 'mm ' + mm + 'mm; margin: 0; }';
    try {
      if (pageRule >= 0) sheet.deleteRule(pageRule);
      pageRule = sheet.insertRule(rule, sheet.cssRules.length);
    } catch (e) { pageRule = -1; }
  }
  sizePage();
  window.addEventListener('load', sizePage);
  window.addEventListener('beforeprint', sizePage);
  const print = root.querySelector('[data-role=print]');
  if (print) print.addEventListener('click', () => { sizePage(); window.print(); });
  if (root.dataset.printNow === '1') window.addEventListener('load', () => { sizePage(); window.print(); });

  // A refusal in the cashier's words: its code names the till's message, and the few
  // refusals given in words are known by their first words.
  const TEXTS = [['Cannot pay ', 'till.err.drawer_short'], ['Books are closed through', 'till.err.period_locked'],
    ['sale not found', 'till.err.not_found'], ['Sale not found', 'till.err.not_found']];
  function refusal(detail) {
    if (detail && typeof detail === 'object' && detail.code) {
      return t('till.err.' + detail.code, { doc_nos: (detail.doc_nos || []).join(', ') });
    }
    if (typeof detail === 'string') {
      const hit = TEXTS.find(([start]) => detail.startsWith(start));
      if (hit) return t(hit[1]);
    }
    return t('till.error_generic');
  }

  function wire(form, body) {
    if (!form) return;
    const error = form.querySelector('[data-role=form-error]');
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const picked = form.querySelector('input[name=reason]:checked');
      let reason = picked ? picked.value : '';
      if (reason === 'other') reason = form.querySelector('input[name=reason_text]').value.trim();
      const button = form.querySelector('button[type=submit]');
      button.disabled = true;
      error.hidden = true;
      let answer = null;
      try {
        const res = await fetch(form.dataset.action, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          body: JSON.stringify(Object.assign({ reason }, body(form))),
          credentials: 'same-origin',
        });
        let data = null;
        try { data = await res.json(); } catch (e) { data = null; }
        answer = { ok: res.ok, data };
      } catch (e) {
        answer = { ok: false, data: null };
      }
      if (answer.ok) { window.location.reload(); return; }
      button.disabled = false;
      error.textContent = refusal(answer.data && answer.data.detail);
      error.hidden = false;
    });
  }
  wire(root.querySelector('form[data-role=void-form]'), () => ({}));
  // The line ids go as the boxes hold them, digits in text; the server reads them as ids.
  wire(root.querySelector('form[data-role=refund-form]'), (form) => ({
    sale_line_ids: Array.from(form.querySelectorAll('input[name=line]:checked')).map((i) => i.value),
  }));
}());
