// The checkout of the guest menu: the cart sheet (guest.js) gets the order form, and the
// order is sent with a token this tab invented. The token is kept until the server has
// answered, so a retry after a lost answer is the same order, never a second one. Prices
// are the server's: the cart sends item ids, quantities and options only.
(function () {
  'use strict';
  var dataEl = document.getElementById('g-data');
  var conf = document.querySelector('[data-role=checkout]');
  if (!dataEl || !conf) return;
  var data = JSON.parse(dataEl.textContent);
  var T = data.texts || {};
  var qr = data.surface === 'qr';
  var cartKey = 'quillmar-cart:' + data.root + '/';
  var tokenKey = 'quillmar-order-token:' + data.root + '/';
  var messages = {
    customer_name_required: 'guest.name_required', phone_required: 'guest.phone_required',
    address_required: 'guest.address_required', delivery_location_required: 'guest.location_required',
    delivery_out_of_zone: 'guest.delivery_out_of_zone', orders_closed: 'guest.orders_paused',
    item_unavailable: 'guest.item_unavailable', modifier_86: 'guest.item_unavailable',
    inactive_item: 'guest.item_unavailable', table_required: 'guest.table',
    table_unavailable: 'guest.no_table_available'
  };

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }
  function cart() {
    try { var c = JSON.parse(sessionStorage.getItem(cartKey) || '[]'); return Array.isArray(c) ? c : []; }
    catch (e) { return []; }
  }
  function uuid4() {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
    var b = new Uint8Array(16);
    crypto.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var h = Array.prototype.map.call(b, function (x) { return (x + 0x100).toString(16).slice(1); }).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }
  function field(id, label, input) {
    var wrap = el('div', 'g-field');
    var l = el('label', null, label);
    l.htmlFor = id;
    input.id = id;
    wrap.append(l, input);
    return wrap;
  }
  function textInput(name, type, max, autocomplete) {
    var i = el('input');
    i.type = type;
    i.name = name;
    i.maxLength = max;
    if (autocomplete) i.autocomplete = autocomplete;
    return i;
  }

  function form(foot) {
    var f = el('form', 'g-checkout');
    f.noValidate = true;
    var trap = textInput('website', 'text', 200);
    trap.tabIndex = -1;
    trap.autocomplete = 'off';
    var trapWrap = el('div', 'g-trap');
    trapWrap.setAttribute('aria-hidden', 'true');
    trapWrap.append(trap);
    var name = textInput('customer_name', 'text', 80, 'name');
    var phone = textInput('phone', 'tel', 40, 'tel');
    // A signed-in guest's name and verified phone are filled in for them.
    if (conf.dataset.name) name.value = conf.dataset.name;
    if (conf.dataset.phone) phone.value = conf.dataset.phone;
    f.append(field('g-co-name', T['guest.name'], name), field('g-co-phone', T['guest.phone'], phone), trapWrap);
    var mode = 'pickup', address = null, lat = null, lon = null;
    if (!qr && conf.dataset.delivery === '1') {
      var modes = el('fieldset', 'g-modes');
      modes.append(el('legend', 'sr-only', T['guest.your_order']));
      var where = el('div', 'g-delivery');
      where.hidden = true;
      ['pickup', 'delivery'].forEach(function (m) {
        var l = el('label', 'g-mode');
        var r = el('input');
        r.type = 'radio';
        r.name = 'fulfillment_type';
        r.value = m;
        r.checked = m === 'pickup';
        r.addEventListener('change', function () { mode = m; where.hidden = m !== 'delivery'; });
        l.append(r, document.createTextNode(' ' + T['guest.' + m]));
        modes.append(l);
      });
      address = textInput('delivery_address', 'text', 300, 'street-address');
      var locate = el('button', 'g-btn g-btn-ghost', T['guest.use_my_location']);
      locate.type = 'button';
      var located = el('p', 'g-hint');
      located.setAttribute('role', 'status');
      locate.addEventListener('click', function () {
        if (!navigator.geolocation) { located.textContent = T['guest.location_unavailable']; return; }
        navigator.geolocation.getCurrentPosition(function (p) {
          lat = p.coords.latitude;
          lon = p.coords.longitude;
          located.textContent = T['guest.location_selected'];
        }, function () { located.textContent = T['guest.location_unavailable']; });
      });
      // Saved addresses: the default one is filled in, the others a choice away.
      var saved = Array.prototype.slice.call(conf.querySelectorAll('[data-role=saved-address]'));
      var pick = null;
      function use(s) {
        address.value = s.dataset.address;
        lat = s.dataset.lat === '' ? null : Number(s.dataset.lat);
        lon = s.dataset.lon === '' ? null : Number(s.dataset.lon);
      }
      if (saved.length) {
        pick = el('select');
        pick.name = 'saved_address';
        saved.forEach(function (s, i) {
          var o = el('option', null, s.dataset.label + ' · ' + s.dataset.address);
          o.value = String(i);
          if (s.dataset.default === '1') { o.selected = true; use(s); }
          pick.append(o);
        });
        pick.addEventListener('change', function () { use(saved[Number(pick.value)]); });
      }
      if (pick) where.append(field('g-co-saved', T['identity.saved_addresses'], pick));
      where.append(field('g-co-address', T['guest.address'], address), locate, located);
      f.append(modes, where);
    }
    var err = el('p', 'g-error');
    err.setAttribute('role', 'alert');
    var send = el('button', 'g-btn g-btn-wide', T['guest.place_order']);
    send.type = 'submit';
    send.dataset.role = 'place-order';
    f.append(err, send);
    f.addEventListener('submit', function (e) {
      e.preventDefault();
      var lines = cart().map(function (l) { return {item_id: l.item_id, qty: l.qty, modifier_ids: l.modifier_ids || []}; });
      if (!lines.length) { err.textContent = T['guest.cart_empty']; return; }
      var body = {
        order_token: sessionStorage.getItem(tokenKey) || uuid4(), website: trap.value,
        customer_name: name.value, phone: phone.value, lines: lines
      };
      if (qr) {
        var table = document.querySelector('[data-role=table]');
        body.table_id = table ? Number(table.value) : 0;
      } else {
        body.fulfillment_type = mode;
        if (mode === 'delivery') {
          body.delivery_address = address.value;
          body.delivery_latitude = lat;
          body.delivery_longitude = lon;
        }
      }
      sessionStorage.setItem(tokenKey, body.order_token);
      send.disabled = true;
      send.textContent = T['guest.placing'];
      err.textContent = '';
      fetch(data.root + '/orders', {
        method: 'POST', headers: {'Content-Type': 'application/json', Accept: 'application/json'},
        body: JSON.stringify(body), credentials: 'same-origin'
      }).then(function (r) {
        return r.json().catch(function () { return {}; }).then(function (j) { return {ok: r.ok, status: r.status, body: j}; });
      }).then(function (a) {
        if (a.ok && a.body.status_url) {
          sessionStorage.removeItem(cartKey);
          sessionStorage.removeItem(tokenKey);
          location.assign(a.body.status_url);
          return;
        }
        // A refusal is final for this token: the next try is a new order.
        if (a.status >= 400 && a.status < 500) sessionStorage.removeItem(tokenKey);
        var code = a.body && a.body.detail && a.body.detail.code;
        err.textContent = T[messages[code]] || T['guest.order_error'];
        send.disabled = false;
        send.textContent = T['guest.place_order'];
      }).catch(function () {
        err.textContent = T['guest.order_error'];
        send.disabled = false;
        send.textContent = T['guest.place_order'];
      });
    });
    foot.append(f);
  }

  document.addEventListener('click', function (e) {
    if (!e.target.closest('[data-role=open-cart]')) return;
    var foot = document.querySelector('[data-role=sheet-foot]');
    if (foot && !foot.querySelector('.g-checkout') && cart().length) form(foot);
  });
})();
