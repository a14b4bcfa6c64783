#!/usr/bin/env bash
# Three nodes behind nginx on loopback: 30 companies signed up through the proxy, each
# one's file on exactly one node, every answer for a company from the node holding it
# (the node's own response header), and a company whose node is down gets the proxy's
# error page, never another node's answer.
set -euo pipefail
bin="${1:?server binary}"
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(mktemp -d /tmp/qm-cluster-XXXXXX)"
# A run of four free ports (nginx's and the three nodes'), so a port another test holds
# never stops a node from starting.
port=$(python3 -c '
import random, socket
for _ in range(200):
    p = random.randint(20000, 39990)
    try:
        socks = []
        for k in range(4):
            s = socket.socket(); s.bind(("127.0.0.1", p + k)); socks.append(s)
        print(p); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
')
trap '"$root/scripts/cloud-cluster" stop "$dir"; sleep 0.3; rm -rf "$dir"' EXIT
"$root/scripts/cloud-cluster" start "$dir" 3 "$port" "$bin"
base="http://127.0.0.1:$port"
fail=0
passed=0

owner_of() {  # the one node holding companies/$1.db, or "" when none or several
  local found=()
  for n in n1 n2 n3; do [ -f "$dir/$n/companies/$1.db" ] && found+=("$n"); done
  [ "${#found[@]}" = 1 ] && echo "${found[0]}" || echo ""
}

for i in $(seq 1 30); do
  jar="$dir/jar$i"
  hdr="$dir/hdr$i"
  # Signup: the post is forwarded (307, form kept) to its slug's owner; then the welcome page.
  # Each from its own loopback address, as shops sign up from their own connections: the
  # nodes take it from the proxy's X-Forwarded-For (signups are throttled per address).
  curl -s -L -o /dev/null -D "$hdr" -c "$jar" -b "$jar" --interface "127.0.1.$i" \
    --data-urlencode "company=Cluster Shop $((i % 20))" -d "username=owner&password=password1" \
    "$base/start"
  slug=$(grep -i '^set-cookie: qm_company=' "$hdr" | tail -1 | sed -E 's/.*qm_company=([a-z0-9-]+).*/\1/I' || true)
  owner=$(owner_of "$slug")
  if [ -z "$slug" ] || [ -z "$owner" ]; then
    echo "not ok - company $i ($slug): not on exactly one node"; fail=$((fail + 1)); continue
  fi
  # Work in the company: pages, the till's floor, a report, and its guest addresses (whose
  # answer depends on whether the shop offers them); every answer from its owner.
  for path in /dashboard /fnb/floor /reports/pl "/g/$slug" "/fnb/menu/$slug"; do
    curl -s -o /dev/null -D "$hdr.page" -c "$jar" -b "$jar" "$base$path"
    node=$(grep -i '^x-quillmar-node:' "$hdr.page" | tr -d '\r' | awk '{print $2}' || true)
    status=$(head -1 "$hdr.page" | awk '{print $2}')
    limit=400
    case "$path" in /g/* | /fnb/menu/*) limit=500 ;; esac
    if [ "$node" != "$owner" ] || [ "$status" -ge "$limit" ]; then
      echo "not ok - $slug $path answered by '$node' ($status), owner $owner"; fail=$((fail + 1))
    else
      passed=$((passed + 1))
    fi
  done
  # The welcome page and the last signup step came from the owner too.
  last=$(grep -i '^x-quillmar-node:' "$hdr" | tail -1 | tr -d '\r' | awk '{print $2}' || true)
  [ "$last" = "$owner" ] || { echo "not ok - $slug signed up on $last, owner $owner"; fail=$((fail + 1)); }
  echo "$slug $owner" >>"$dir/owners"
done
echo "companies per node: $(awk '{print $2}' "$dir/owners" | sort | uniq -c | tr '\n' ' ')"

# A node goes down: its companies get the proxy's page, the others keep their own answers.
down=$(awk 'NR==1{print $2}' "$dir/owners")
kill "$(cat "$dir/$down.pid")"
sleep 0.5
while read -r slug owner; do
  page=$(curl -s -D "$dir/hdr.down" -b "qm_company=$slug" "$base/login")
  node=$(grep -i '^x-quillmar-node:' "$dir/hdr.down" | tr -d '\r' | awk '{print $2}' || true)
  if [ "$owner" = "$down" ]; then
    if [ -n "$node" ] || ! grep -q "This company's server is not answering" <<<"$page"; then
      echo "not ok - $slug of the stopped node answered by '$node'"; fail=$((fail + 1))
    else passed=$((passed + 1)); fi
  elif [ "$node" != "$owner" ]; then
    echo "not ok - $slug answered by '$node', owner $owner"; fail=$((fail + 1))
  else passed=$((passed + 1)); fi
done <"$dir/owners"
echo "$passed passed, $fail failed"
[ "$fail" = 0 ]
