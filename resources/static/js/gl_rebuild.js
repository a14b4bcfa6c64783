// The ledger rebuild page: while a rebuild runs, the progress bar follows its status; when
// it ends, the page is loaded again and shows the result or the refusal.
(function () {
  'use strict';
  const page = document.querySelector('[data-role=gl-rebuild]');
  if (!page || page.dataset.state !== 'running') return;
  const bar = page.querySelector('[data-role=rebuild-progress]');
  const text = page.querySelector('[data-role=rebuild-progress-text]');

  async function poll() {
    let s = null;
    try {
      const res = await fetch('/reports/gl/rebuild/status', {
        headers: { Accept: 'application/json' },
        credentials: 'same-origin',
      });
      if (res.ok) s = await res.json();
    } catch (e) {
      s = null;  // the network is away for a moment: ask again
    }
    if (s && s.state !== 'running') {
      window.location.replace('/reports/gl/rebuild');
      return;
    }
    if (s) {
      bar.max = Math.max(s.total, 1);
      bar.value = s.done;
      bar.textContent = s.percent + '%';
      text.textContent = s.progress_text;
    }
    window.setTimeout(poll, 400);
  }
  window.setTimeout(poll, 200);
})();
