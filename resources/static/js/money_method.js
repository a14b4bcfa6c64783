// The payment method of a money form follows the account it pays from or into (the bank
// account means a bank payment), until the method is picked by hand. Without the script
// the method stays as shown; the server records what is sent.
(function () {
  'use strict';
  for (const form of document.querySelectorAll('form')) {
    const account = form.elements.namedItem('account_id');
    const method = form.elements.namedItem('method');
    if (!(account instanceof HTMLSelectElement) || !(method instanceof HTMLSelectElement)) continue;
    let byHand = false;
    method.addEventListener('change', () => { byHand = true; });
    account.addEventListener('change', () => {
      const kind = account.selectedOptions[0] && account.selectedOptions[0].dataset.kind;
      if (byHand || !kind) return;
      if ([...method.options].some((o) => o.value === kind)) method.value = kind;
    });
  }
})();
