// A page that follows a job of the background worker (the ledger rebuild, the consolidated
// workbook): while the job runs, its progress bar follows the status JSON at
// data-job-status; when the job ends, the page at data-job-page is loaded again and shows
// how it ended.
(function () {
  'use strict';
  const page = document.querySelector('[data-job-status]');
  if (!page || page.dataset.state !== 'running') return;
  const bar = page.querySelector('[data-job=bar]');
  const text = page.querySelector('[data-job=text]');

  async function poll() {
    let s = null;
    try {
      const res = await fetch(page.dataset.jobStatus, {
        headers: { Accept: 'application/json' },
        credentials: 'same-origin',
      });
      if (res.ok) s = await res.json();
    } catch (e) {
      s = null;  // the network is away for a moment: ask again
    }
    if (s && s.state !== 'running') {
      window.location.replace(page.dataset.jobPage);
      return;
    }
    if (s) {
      bar.max = Math.max(s.total, 1);
      bar.value = s.done;
      bar.textContent = s.percent + '%';
      text.textContent = s.progress_text;
    }
    window.setTimeout(poll, 300);
  }
  window.setTimeout(poll, 150);
})();
