// The API documentation pages: reads /openapi.json and lists every operation with its
// parameters and fields; on /docs each operation can be tried from the browser.
(function () {
  'use strict';
  const root = document.getElementById('ops');
  const readonly = root.dataset.readonly === '1';

  function el(tag, attrs, children) {
    const e = document.createElement(tag);
    Object.entries(attrs || {}).forEach(([k, v]) => {
      if (k === 'text') e.textContent = v; else e.setAttribute(k, v);
    });
    (children || []).forEach((c) => e.appendChild(c));
    return e;
  }

  function fieldsOf(op) {
    const out = [];
    (op.parameters || []).forEach((p) => out.push({ name: p.name, where: p.in, type: (p.schema || {}).type, required: !!p.required }));
    const content = (op.requestBody || {}).content || {};
    Object.entries(content).forEach(([ctype, media]) => {
      const schema = media.schema || {};
      const required = schema.required || [];
      Object.entries(schema.properties || {}).forEach(([name, s]) => {
        out.push({ name, where: ctype === 'application/json' ? 'json' : 'form', type: s.format === 'binary' ? 'file' : s.type,
                   required: required.includes(name), def: s.default });
      });
    });
    return out;
  }

  function tryForm(path, method, fields) {
    const form = el('form');
    const inputs = {};
    fields.forEach((f) => {
      const input = el('input', { name: f.name, placeholder: f.def !== undefined ? String(f.def) : '', type: f.type === 'file' ? 'file' : 'text' });
      inputs[f.name] = { input, f };
      form.appendChild(el('label', { text: f.name + ' (' + f.where + ')' }, [input]));
    });
    const out = el('pre', { text: '' });
    form.appendChild(el('p', {}, [el('button', { type: 'submit', class: 'btn', text: 'Send' })]));
    form.appendChild(out);
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      let url = path;
      const query = new URLSearchParams();
      const body = new FormData();
      const json = {};
      let hasForm = false, hasJson = false;
      Object.values(inputs).forEach(({ input, f }) => {
        if (f.where === 'path') url = url.replace('{' + f.name + '}', encodeURIComponent(input.value));
        else if (f.where === 'query') { if (input.value !== '') query.append(f.name, input.value); }
        else if (f.where === 'json') { if (input.value !== '') { hasJson = true; json[f.name] = input.value; } }
        else if (input.type === 'file') { if (input.files[0]) { hasForm = true; body.append(f.name, input.files[0]); } }
        else if (input.value !== '') { hasForm = true; body.append(f.name, input.value); }
      });
      if ([...query].length) url += '?' + query.toString();
      const init = { method, headers: { Accept: 'application/json' }, redirect: 'manual' };
      if (hasJson) { init.body = JSON.stringify(json); init.headers['Content-Type'] = 'application/json'; }
      else if (hasForm) init.body = [...body.values()].some((v) => v instanceof File) ? body : new URLSearchParams(body);
      try {
        const res = await fetch(url, init);
        out.textContent = res.status + ' ' + res.statusText + '\n\n' + (await res.text()).slice(0, 20000);
      } catch (e) {
        out.textContent = String(e);
      }
    });
    return form;
  }

  fetch(root.dataset.spec).then((r) => r.json()).then((spec) => {
    root.textContent = '';
    Object.entries(spec.paths).forEach(([path, ops]) => {
      Object.entries(ops).forEach(([method, op]) => {
        const m = method.toUpperCase();
        const fields = fieldsOf(op);
        const table = el('table', {}, [el('tr', {}, ['field', 'in', 'type', 'required'].map((h) => el('th', { text: h })))]);
        fields.forEach((f) => table.appendChild(el('tr', {}, [f.name, f.where, f.type || '', f.required ? 'yes' : ''].map((c) => el('td', { text: c })))));
        const body = el('div', { class: 'body' }, [el('p', { text: op.summary || '' })]);
        if (fields.length) body.appendChild(table);
        if (!readonly) body.appendChild(tryForm(path, m, fields));
        root.appendChild(el('details', { class: 'op' }, [
          el('summary', {}, [el('span', { class: 'method ' + m, text: m }), el('code', { text: path }), el('span', { text: op.summary || '' })]),
          body,
        ]));
      });
    });
  }).catch((e) => { root.textContent = 'Could not read the API description: ' + e; });
})();
