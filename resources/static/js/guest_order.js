// The tracking page follows its order: it asks for the status now and then (well inside
// the per-token limit of the server) and stops once the order can no longer change.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('g-order-data').textContent);
  var out = document.querySelector('[data-role=order-status]');
  var total = document.querySelector('[data-role=order-total]');
  var done = {completed: 1, cancelled: 1, rejected: 1, expired: 1};
  var delay = 8000;
  function show(s) {
    out.dataset.status = s.status;
    out.textContent = data.titles[s.status] || s.status;
    total.textContent = (Number(s.total_tmt) || 0).toFixed(2).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }
  function poll() {
    fetch(data.url, {headers: {Accept: 'application/json'}, cache: 'no-store'})
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (s) {
        if (s) show(s);
        if (!s || !done[s.status]) setTimeout(poll, delay);
      })
      .catch(function () { setTimeout(poll, delay * 2); });
  }
  show(data.status);
  if (!done[data.status.status]) setTimeout(poll, delay);
})();
