// The profile's address form: "use my location" pins the address to where the phone is, so
// a delivery to it needs no map. Without geolocation the button stays hidden and the
// address is saved without a point.
(function () {
  'use strict';
  var button = document.querySelector('[data-role=locate]');
  if (!button || !navigator.geolocation) return;
  var form = button.form;
  var status = form.querySelector('[data-role=located]');
  button.hidden = false;
  button.addEventListener('click', function () {
    navigator.geolocation.getCurrentPosition(function (p) {
      form.elements.latitude.value = p.coords.latitude.toFixed(6);
      form.elements.longitude.value = p.coords.longitude.toFixed(6);
      status.textContent = status.dataset.ok;
      status.dataset.state = 'located';
    }, function () {
      status.textContent = status.dataset.failed;
      status.dataset.state = 'failed';
    });
  });
})();
