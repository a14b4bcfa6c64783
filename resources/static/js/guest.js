// The guest menu's behaviour: the options sheet of an item, the cart kept in this tab for
// this store, the current category in the chips, and the store's service worker. The page
// is complete without it (names, descriptions and prices are in the markup); this script
// only adds to it. Every merchant text is set as text, never as markup.
(function () {
  'use strict';
  var dataEl = document.getElementById('g-data');
  if (!dataEl) return;
  var data = JSON.parse(dataEl.textContent);
  var T = data.texts || {};
  var surface = data.surface;
  var byId = {};
  var groupsById = data.groups || {};
  (data.items || []).forEach(function (it) {
    it.modifier_groups = (it.groups || []).map(function (g) { return groupsById[g]; }).filter(Boolean);
    byId[it.id] = it;
  });
  var counts = (data.availability && data.availability.counts) || {};

  function $(sel, root) { return (root || document).querySelector(sel); }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }
  function money(v) {
    var n = Math.round(v * 100) / 100;
    var s = n.toFixed(2).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return s + ' ' + data.currency;
  }
  function soldOut(id) { return counts[id] !== undefined && counts[id] <= 0; }

  // ---- the cart: kept per store (the key ends in "/", which no slug holds) ----------------
  var cartKey = 'quillmar-cart:' + data.root + '/';
  var cart = [];
  try { cart = JSON.parse(sessionStorage.getItem(cartKey) || '[]'); } catch (e) { cart = []; }
  if (!Array.isArray(cart)) cart = [];
  cart = cart.filter(function (l) { return l && byId[l.item_id] && l.qty > 0; });

  function unitPrice(item, modIds) {
    var price = item.retail_tmt, delta = 0;
    (item.modifier_groups || []).forEach(function (g) {
      g.modifiers.forEach(function (m) {
        if (modIds.indexOf(m.id) < 0) return;
        if (m.pricing_mode === 'absolute') price = m.price_tmt;
        else if (m.pricing_mode === 'delta') delta += m.price_tmt;
      });
    });
    return Math.max(0, price + delta);
  }
  function saveCart() {
    try { sessionStorage.setItem(cartKey, JSON.stringify(cart)); } catch (e) { /* private mode */ }
    renderCartBar();

  // A table's own printed code names the table: it is chosen already.
  var tableSelect = $('[data-role=table]');
  if (tableSelect) {
    var wanted = new URLSearchParams(location.search).get('table');
    if (wanted && tableSelect.querySelector('option[value="' + CSS.escape(wanted) + '"]')) tableSelect.value = wanted;
  }
  }
  function cartTotal() {
    return cart.reduce(function (s, l) { return s + l.qty * unitPrice(byId[l.item_id], l.modifier_ids); }, 0);
  }
  function addToCart(itemId, modIds, qty) {
    var key = itemId + ':' + modIds.slice().sort().join(',');
    var line = cart.find(function (l) { return l.key === key; });
    if (line) line.qty += qty;
    else cart.push({key: key, item_id: itemId, modifier_ids: modIds, qty: qty});
    saveCart();
    toast(T['guest.added_to_cart']);
  }
  var bar = $('[data-role=cartbar]');
  function renderCartBar() {
    if (!bar || surface === 'preview') return;
    var n = cart.reduce(function (s, l) { return s + l.qty; }, 0);
    bar.hidden = n === 0;
    $('[data-role=cart-count]', bar).textContent = String(n);
    $('[data-role=cart-total]', bar).textContent = money(cartTotal());
  }

  var toastEl = $('[data-role=toast]'), toastTimer = 0;
  function toast(text) {
    if (!toastEl || !text) return;
    toastEl.textContent = text;
    toastEl.classList.add('is-on');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toastEl.classList.remove('is-on'); }, 1600);
  }

  // ---- the sheet (an item's options, or the cart) ------------------------------------------
  var sheet = $('[data-role=sheet]'), backdrop = $('[data-role=backdrop]');
  var opener = null;
  function openSheet(title) {
    opener = document.activeElement;
    if (toastEl) toastEl.classList.remove('is-on');
    $('[data-role=sheet-title]').textContent = title;
    $('[data-role=sheet-body]').textContent = '';
    $('[data-role=sheet-foot]').textContent = '';
    $('[data-role=sheet-error]').textContent = '';
    sheet.hidden = false;
    backdrop.hidden = false;
    document.body.style.overflow = 'hidden';
    $('[data-role=sheet-close]').focus();
  }
  function closeSheet() {
    sheet.hidden = true;
    backdrop.hidden = true;
    document.body.style.overflow = '';
    if (opener && opener.focus) opener.focus();
  }
  $('[data-role=sheet-close]').addEventListener('click', closeSheet);
  backdrop.addEventListener('click', closeSheet);
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && !sheet.hidden) closeSheet();
  });

  function qtyControl(initial, onChange) {
    var wrap = el('span', 'g-qty'), q = initial;
    var minus = el('button', '', '−'), out = el('output', '', String(q)), plus = el('button', '', '+');
    minus.type = plus.type = 'button';
    minus.setAttribute('aria-label', T['guest.decrease_quantity']);
    plus.setAttribute('aria-label', T['guest.increase_quantity']);
    out.setAttribute('aria-live', 'polite');
    minus.addEventListener('click', function () { if (q > 0) { q--; out.textContent = String(q); onChange(q); } });
    plus.addEventListener('click', function () { if (q < 99) { q++; out.textContent = String(q); onChange(q); } });
    wrap.append(minus, out, plus);
    return wrap;
  }

  function openItem(id) {
    var item = byId[id];
    if (!item) return;
    openSheet(item.name);
    var body = $('[data-role=sheet-body]'), foot = $('[data-role=sheet-foot]');
    var card = document.querySelector('.g-item[data-item="' + id + '"] img');
    if (item.image_url) {
      var img = el('img', 'g-sheet-photo');
      img.alt = '';
      img.src = card ? card.currentSrc || card.src : item.image_url;
      body.append(img);
    }
    if (item.description) body.append(el('p', 'g-hint', item.description));
    var groups = item.modifier_groups || [];
    groups.forEach(function (g) {
      var fs = el('fieldset', 'g-group');
      var lg = el('legend', '', g.name);
      if (g.required) lg.append(el('span', 'g-req', T['till.required']));
      fs.append(lg);
      var single = g.max_select === 1;
      g.modifiers.forEach(function (m) {
        var lab = el('label', 'g-choice');
        var input = document.createElement('input');
        input.type = single ? 'radio' : 'checkbox';
        input.name = 'g-' + g.id;
        input.value = String(m.id);
        input.dataset.group = String(g.id);
        lab.append(input, el('span', '', m.label));
        if (m.price_tmt) {
          // A delta reads as what it adds or takes off; an absolute price as the price.
          var shown = m.pricing_mode === 'delta'
            ? (m.price_tmt > 0 ? '+' : '−') + money(Math.abs(m.price_tmt)) : money(m.price_tmt);
          lab.append(el('span', 'g-price', shown));
        }
        fs.append(lab);
      });
      body.append(fs);
    });
    if (surface === 'preview') {
      foot.append(el('span', 'g-price', money(item.retail_tmt)));
      return;
    }
    var qty = 1;
    var add = el('button', 'g-btn');
    add.type = 'button';
    function chosen() {
      return Array.prototype.map.call(body.querySelectorAll('input:checked'), function (i) { return Number(i.value); });
    }
    function refresh() {
      add.textContent = T['guest.add'] + ' · ' + money(qty * unitPrice(item, chosen()));
      add.disabled = qty < 1 || soldOut(id);
    }
    body.addEventListener('change', function (e) {
      // A group's limit holds as the guest ticks: the oldest extra choice is let go.
      var gid = e.target.dataset.group;
      var g = groups.find(function (x) { return String(x.id) === gid; });
      if (g && g.max_select > 1) {
        var on = body.querySelectorAll('input[data-group="' + gid + '"]:checked');
        if (on.length > g.max_select && e.target.checked) e.target.checked = false;
      }
      $('[data-role=sheet-error]').textContent = '';
      refresh();
    });
    foot.append(qtyControl(1, function (q) { qty = q; refresh(); }), add);
    add.addEventListener('click', function () {
      var ids = chosen();
      var missing = groups.find(function (g) {
        var n = ids.filter(function (mid) { return g.modifiers.some(function (m) { return m.id === mid; }); }).length;
        return (g.required && n < Math.max(1, g.min_select)) || (n > 0 && n < g.min_select);
      });
      if (missing) {
        $('[data-role=sheet-error]').textContent = T['guest.choose_required'] + ' · ' + missing.name;
        return;
      }
      if (soldOut(id)) {
        $('[data-role=sheet-error]').textContent = T['guest.item_unavailable'];
        return;
      }
      addToCart(id, ids, qty);
      closeSheet();
    });
    refresh();
  }

  function openCart() {
    openSheet(T['guest.your_order']);
    var body = $('[data-role=sheet-body]'), foot = $('[data-role=sheet-foot]');
    function draw() {
      body.textContent = '';
      if (!cart.length) { body.append(el('p', 'g-hint', T['guest.cart_empty'])); }
      cart.forEach(function (line) {
        var item = byId[line.item_id];
        var row = el('div', 'g-line');
        var text = el('span', 'g-line-text', item.name);
        var labels = [];
        (item.modifier_groups || []).forEach(function (g) {
          g.modifiers.forEach(function (m) { if (line.modifier_ids.indexOf(m.id) >= 0) labels.push(m.label); });
        });
        if (labels.length) text.append(el('span', 'g-line-mods', labels.join(', ')));
        row.append(text, qtyControl(line.qty, function (q) {
          line.qty = q;
          if (q === 0) cart = cart.filter(function (l) { return l !== line; });
          saveCart();
          total.textContent = T['pos.total'] + ': ' + money(cartTotal());
          if (q === 0) draw();
        }), el('span', 'g-price', money(unitPrice(item, line.modifier_ids))));
        body.append(row);
      });
    }
    var total = el('p', 'g-strong', T['pos.total'] + ': ' + money(cartTotal()));
    foot.append(total);
    draw();
  }

  document.addEventListener('click', function (e) {
    var add = e.target.closest('[data-add]');
    if (add) {
      var id = Number(add.dataset.add), item = byId[id];
      if (!item || soldOut(id)) return;
      if ((item.modifier_groups || []).length) openItem(id);
      else addToCart(id, [], 1);
      return;
    }
    var open = e.target.closest('[data-item]');
    if (open && open.tagName === 'BUTTON') { openItem(Number(open.dataset.item)); return; }
    if (e.target.closest('[data-role=open-cart]')) openCart();
  });

  // ---- the chips follow the category in view ------------------------------------------------
  var chips = document.querySelectorAll('.g-cats a');
  if (chips.length && 'IntersectionObserver' in window) {
    var byAnchor = {};
    chips.forEach(function (a) { byAnchor[a.getAttribute('href').slice(1)] = a; });
    var io = new IntersectionObserver(function (entries) {
      entries.forEach(function (en) {
        if (!en.isIntersecting) return;
        chips.forEach(function (a) { a.classList.remove('is-current'); a.removeAttribute('aria-current'); });
        var chip = byAnchor[en.target.id];
        if (chip) { chip.classList.add('is-current'); chip.setAttribute('aria-current', 'true'); }
      });
    }, {rootMargin: '-120px 0px -70% 0px'});
    document.querySelectorAll('.g-cat').forEach(function (s) { io.observe(s); });
  }

  renderCartBar();

  // A table's own printed code names the table: it is chosen already.
  var tableSelect = $('[data-role=table]');
  if (tableSelect) {
    var wanted = new URLSearchParams(location.search).get('table');
    if (wanted && tableSelect.querySelector('option[value="' + CSS.escape(wanted) + '"]')) tableSelect.value = wanted;
  }

  // The page answers taps from here on (the load benchmark reads this mark).
  document.body.dataset.ready = '1';
  if (window.performance && performance.mark) performance.mark('guest-ready');

  // ---- the installable app: only the storefront has a worker, scoped to its own store ------
  var worker = document.body.dataset.worker;
  if (worker && 'serviceWorker' in navigator) {
    window.addEventListener('load', function () {
      navigator.serviceWorker.register(worker, {scope: document.body.dataset.workerScope})
        .catch(function () { /* the page works without it */ });
    });
  }
})();
