// Menu Studio: drag a listing within its category to a new place. The new order is sent as
// one list; the page reloads from the server's answer, so what is shown is what is stored.
(function () {
  'use strict';
  let dragged = null;
  document.querySelectorAll('[data-role="category-items"]').forEach(function (list) {
    list.addEventListener('dragstart', function (e) {
      dragged = e.target.closest('li[data-item-id]');
      if (dragged) e.dataTransfer.effectAllowed = 'move';
    });
    list.addEventListener('dragover', function (e) {
      if (!dragged || dragged.parentNode !== list) return;
      e.preventDefault();
      const over = e.target.closest('li[data-item-id]');
      if (!over || over === dragged) return;
      const box = over.getBoundingClientRect();
      const after = e.clientY > box.top + box.height / 2;
      list.insertBefore(dragged, after ? over.nextSibling : over);
    });
    list.addEventListener('drop', function (e) {
      if (!dragged || dragged.parentNode !== list) return;
      e.preventDefault();
      const ids = Array.from(list.querySelectorAll('li[data-item-id]')).map(function (li) {
        return Number(li.dataset.itemId);
      });
      dragged = null;
      fetch('/fnb/menu-studio/items/reorder', {
        method: 'POST',
        headers: {'Content-Type': 'application/json', 'Accept': 'application/json'},
        body: JSON.stringify({category_id: Number(list.dataset.categoryId), item_ids: ids}),
        credentials: 'same-origin'
      }).then(function () { window.location.reload(); });
    });
  });
})();
