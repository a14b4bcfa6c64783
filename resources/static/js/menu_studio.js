// Menu Studio: drag a listing within its category to a new place. The new order is sent as
// one list and the moved row stays where it was dropped; when the server refuses or cannot be
// reached the page reloads, so what is shown is what is stored. The Move up / Move down
// buttons beside each row do the same without a pointer (keyboard, touch screens).
(function () {
  'use strict';
  const status = document.querySelector('[data-role="order-status"]');
  let dragged = null;
  let before = '';  // the list's order when the drag began

  function order(list) {
    return Array.from(list.querySelectorAll('li[data-item-id]')).map(function (li) {
      return li.dataset.itemId;
    }).join(',');
  }

  function say(text) {
    if (status) status.textContent = text || '';
  }

  function save(list) {
    const ids = Array.from(list.querySelectorAll('li[data-item-id]')).map(function (li) {
      return Number(li.dataset.itemId);
    });
    list.setAttribute('aria-busy', 'true');
    say('');
    fetch('/fnb/menu-studio/items/reorder', {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'Accept': 'application/json'},
      body: JSON.stringify({category_id: Number(list.dataset.categoryId), item_ids: ids}),
      credentials: 'same-origin'
    }).then(function (res) {
      return res.json().then(function (body) {
        if (!res.ok || !body.ok) throw new Error('reorder refused: ' + res.status);
        list.removeAttribute('aria-busy');
        say(status && status.dataset.saved);
      });
    }).catch(function () {
      window.location.reload();
    });
  }

  document.querySelectorAll('[data-role="category-items"]').forEach(function (list) {
    list.addEventListener('dragstart', function (e) {
      const li = e.target.closest ? e.target.closest('li[data-item-id]') : null;
      dragged = li && li.parentNode === list ? li : null;
      if (!dragged) return;
      before = order(list);
      e.dataTransfer.effectAllowed = 'move';
      // Some browsers start no drag without data.
      e.dataTransfer.setData('text/plain', dragged.dataset.itemId);
    });
    list.addEventListener('dragover', function (e) {
      if (!dragged || dragged.parentNode !== list) return;
      e.preventDefault();
      const over = e.target.closest('li[data-item-id]');
      if (!over || over === dragged) return;
      const box = over.getBoundingClientRect();
      const after = e.clientY > box.top + box.height / 2;
      const next = after ? over.nextElementSibling : over;
      if (next === dragged || dragged.nextElementSibling === next) return;
      list.insertBefore(dragged, next);
    });
    list.addEventListener('drop', function (e) {
      if (!dragged || dragged.parentNode !== list) return;
      e.preventDefault();
      dragged = null;
      if (order(list) !== before) save(list);
    });
    list.addEventListener('dragend', function () {
      // Dropped outside the list: the rows shown may no longer be the stored order.
      if (!dragged) return;
      const home = dragged.parentNode;
      dragged = null;
      if (order(home) !== before) window.location.reload();
    });
  });
})();
