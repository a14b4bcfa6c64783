// Guest orders while the server dies: guests place orders from the storefront and the QR
// menu while the till accepts and closes them, and the server is killed with SIGKILL at a
// random moment and started again on the same shop, several times over. Afterwards every
// order that was answered exists exactly once under its token, every retry with the same
// token answers the same order (also for the orders whose answer was cut off), every
// accepted order the till closed is one sale, and the books checker finds nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, serverBinary } from '../lib/harness.mjs';

const GUESTS = 6;
const ROUNDS = 4;

// A client that keeps its cookies, talks JSON, follows the server to its new address after
// a restart, and speaks from the address it is given (the loopback proxy is believed).
class Client {
  constructor(shop, ip = '') { this.shop = shop; this.ip = ip; this.cookies = new Map(); }
  keep(res) {
    for (const line of res.headers.getSetCookie?.() ?? []) {
      const [pair] = line.split(';');
      const at = pair.indexOf('=');
      this.cookies.set(pair.slice(0, at).trim(), pair.slice(at + 1).trim());
    }
  }
  async send(method, path, { json, form, ip, accept = 'application/json' } = {}) {
    const headers = { Accept: accept, Cookie: [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; ') };
    if (ip || this.ip) headers['X-Forwarded-For'] = ip || this.ip;
    let body;
    if (json !== undefined) { headers['Content-Type'] = 'application/json'; body = JSON.stringify(json); }
    if (form !== undefined) { headers['Content-Type'] = 'application/x-www-form-urlencoded'; body = new URLSearchParams(form).toString(); }
    const res = await fetch(this.shop.url + path, { method, headers, body, redirect: 'manual', signal: AbortSignal.timeout(20000) });
    this.keep(res);
    const text = await res.text();
    let data = null;
    try { data = JSON.parse(text); } catch { data = text; }
    return { status: res.status, data };
  }
}

function sql(db, query) {
  const out = execFileSync('sqlite3', ['-json', db, query], { encoding: 'utf8' });
  return out.trim() ? JSON.parse(out) : [];
}

function databaseFile(dataDir) {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory() && e.name !== 'backups' && e.name !== 'uploads') walk(p);
      else if (e.isFile() && /\.(sqlite3?|db)$/.test(e.name)) found.push(p);
    }
  };
  walk(dataDir);
  assert.equal(found.length, 1, 'one shop database in ' + dataDir + ': ' + found.join(', '));
  return found[0];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const digest = (token) => createHash('sha256').update(token).digest('hex');

test('guests and the till place, accept and close orders through repeated SIGKILLs', async (t) => {
  let server = await startServer();
  const dataDir = server.dataDir;
  const shop = { url: server.url };
  try {
    const owner = new Client(shop);
    let r = await owner.send('POST', '/setup', {
      form: { company: 'Crash Kafe', full_name: 'Owner', username: 'owner', password: 'secret-1', currency: 'tmt' },
    });
    assert.equal(r.status, 303, JSON.stringify(r.data));
    r = await owner.send('POST', '/fnb/seed-sample-menu', { form: {} });
    assert.ok(r.status < 400, 'starter menu: ' + r.status);
    r = await owner.send('POST', '/fnb/day/open', { json: { opening_float: 100 } });
    assert.equal(r.status, 200, JSON.stringify(r.data));
    const table = await owner.send('POST', '/fnb/tables', { json: { label: 'T1', seats: 4 } });
    assert.equal(table.status, 200, JSON.stringify(table.data));
    const db = databaseFile(dataDir);
    // Published while the server is down: the running server keeps its settings read.
    await server.kill();
    execFileSync('sqlite3', [db, "INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')"]);
    server = await startServer({ dataDir });
    shop.url = server.url;
    const slug = 'crash-kafe';  // the desktop storefront's slug, from the shop's name
    const cash = sql(db, "SELECT id FROM account WHERE kind = 'cash' AND active = 1 ORDER BY id LIMIT 1")[0].id;
    const menuAnswer = await owner.send('GET', `/g/${slug}/menu`);
    assert.equal(menuAnswer.status, 200, JSON.stringify(menuAnswer.data));
    const menu = menuAnswer.data;
    const plain = menu.items.filter((i) => !(i.modifier_groups || []).some((g) => g.required || g.min_select > 0));
    assert.ok(plain.length >= 2, 'the starter menu has items without required choices');

    const answered = new Map();  // token → {order_ref, status_url, qr}
    const cutOff = new Map();    // token → {body, qr}: sent, no answer
    const closed = new Map();    // check id → sale id
    let stop = false;
    let n = 0;
    const order = async (g, round) => {
      while (!stop) {
        const k = ++n;
        const qr = k % 3 === 0;
        const token = randomUUID();
        const body = { order_token: token, customer_name: `Guest ${k}`, phone: '+99365' + String(k).padStart(6, '0'),
          lines: [{ item_id: plain[k % plain.length].id, qty: 1 + (k % 2) }] };
        if (qr) body.table_id = table.data.table_id;
        const path = qr ? `/fnb/menu/${slug}/orders` : `/g/${slug}/orders`;
        try {
          // A fresh address for each order: the per-address limits are not what this tests.
          const res = await new Client(shop, `10.${round}.${g}.${k % 250}`).send('POST', path, { json: body });
          if (res.status === 200) answered.set(token, { ...res.data, qr });
          else if (res.status >= 500) cutOff.set(token, { body, qr });
          else throw new Error(`order ${k}: ${res.status} ${JSON.stringify(res.data)}`);
        } catch (e) {
          if (String(e.message).startsWith('order ')) throw e;
          cutOff.set(token, { body, qr });
          await sleep(30);
        }
      }
    };
    const staff = async (till) => {
      while (!stop) {
        try {
          const list = await till.send('GET', '/fnb/guest-orders');
          for (const o of list.data.orders || []) {
            if (stop) break;
            const a = await till.send('POST', `/fnb/guest-orders/${o.id}/accept`);
            if (a.status !== 200) continue;
            const total = Math.round(o.total_tmt * 100) / 100;
            const c = await till.send('POST', `/fnb/checks/${a.data.check_id}/close`, {
              json: { payments: [{ method: 'cash', amount: total, account_id: cash }] },
            });
            if (c.status === 200) closed.set(a.data.check_id, c.data.sale_id);
          }
        } catch { await sleep(30); }
        await sleep(20);
      }
    };

    for (let round = 0; round < ROUNDS; round++) {
      stop = false;
      const till = new Client(shop);
      till.cookies = new Map(owner.cookies);
      const work = [...Array.from({ length: GUESTS }, (_, g) => order(g, round)), staff(till)];
      await sleep(900 + Math.random() * 1500);
      await server.kill();
      await sleep(300);
      stop = true;
      await Promise.all(work);
      server = await startServer({ dataDir });
      shop.url = server.url;
    }
    assert.ok(answered.size > 0, 'some orders were answered between the kills');

    // A retry of a cut-off order is answered: the order if it was stored, else a new one,
    // and a second retry is that same order.
    let ips = 0;
    const fresh = () => { ips += 1; return new Client(shop, `10.${200 + (ips >> 16)}.${(ips >> 8) & 255}.${ips & 255}`); };
    for (const [token, { body, qr }] of cutOff) {
      const path = qr ? `/fnb/menu/${slug}/orders` : `/g/${slug}/orders`;
      const first = await fresh().send('POST', path, { json: body });
      assert.equal(first.status, 200, `retry of ${token}: ${JSON.stringify(first.data)}`);
      const again = await fresh().send('POST', path, { json: body });
      assert.deepEqual(again.data, first.data);
      answered.set(token, { ...first.data, qr });
    }

    // Every answered order exists once under its token; a retry answers the same order.
    const rows = sql(db, 'SELECT id, public_token_hash, order_channel FROM guest_order');
    const byHash = new Map(rows.map((row) => [row.public_token_hash, row]));
    assert.equal(byHash.size, rows.length);
    for (const [token, got] of answered) {
      const row = byHash.get(digest(token));
      assert.ok(row, `order ${got.order_ref} of ${token} is stored`);
      assert.equal(got.order_ref, 'G-' + String(row.id).padStart(5, '0'));
      assert.equal(row.order_channel, got.qr ? 'qr_menu' : 'guest');
      const path = got.qr ? `/fnb/menu/${slug}/orders` : `/g/${slug}/orders`;
      const again = await fresh().send('POST', path, {
        json: { order_token: token.toUpperCase(), lines: 'anything', table_id: got.qr ? table.data.table_id : undefined },
      });
      assert.equal(again.status, 200, JSON.stringify(again.data));
      assert.equal(again.data.order_ref, got.order_ref);
      assert.equal(again.data.status_url, got.status_url);
    }
    assert.equal(sql(db, 'SELECT COUNT(*) AS n FROM guest_order')[0].n, rows.length, 'retries added nothing');

    // Every close the till was told of is one live sale of an accepted order's check.
    for (const [check, sale] of closed) {
      const live = sql(db, `SELECT id FROM sale WHERE external_ref = 'fnb-check-${check}' AND status <> 'reversed'`);
      assert.deepEqual(live.map((s) => s.id), [sale]);
    }
    assert.deepEqual(sql(db, "SELECT g.id FROM guest_order g JOIN menu_check m ON m.id = g.check_id " +
                             "WHERE m.status = 'closed' AND g.status <> 'accepted'"), []);
    assert.deepEqual(sql(db, "SELECT m.id FROM menu_check m JOIN guest_order g ON g.check_id = m.id " +
                             "WHERE NOT EXISTS (SELECT 1 FROM check_line l WHERE l.check_id = m.id)"), [],
      'no order without its lines');
    t.diagnostic(`${answered.size} orders answered, ${cutOff.size} cut off, ${closed.size} closed, ${ROUNDS} kills`);

    await server.kill();
    server = null;
    execFileSync(serverBinary(), ['--check-books', db], { encoding: 'utf8', env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  } finally {
    if (server) await server.kill();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
