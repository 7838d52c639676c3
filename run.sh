#!/usr/bin/env bash
# The local demo: sets up, builds, starts our relay on loopback and the agent connected to it,
# and shows how a viewer connects. Ctrl+C stops both.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup

demo=.demo
mkdir -p "$demo"
chmod 700 "$demo"
# The relay admits agents by access key; the demo's key is made once and built into the agent.
if [[ ! -s "$demo/access-key" ]]; then
  od -An -N32 -tx1 /dev/urandom | tr -d ' \n' > "$demo/access-key"
fi
key=$(cat "$demo/access-key")

cmake -S . -B build -G Ninja -DBREVANTA_DEFAULT_ACCESS_KEY="$key" >/dev/null
cmake --build build --target brevanta-remote brevanta-relay brevanta-viewer

cat > "$demo/relay.json" <<JSON
{"listen":"127.0.0.1:0","accessKeys":["$key"],"technicians":[]}
JSON

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 0' INT TERM

: > "$demo/relay.out"
build/src/relay/brevanta-relay --config "$demo/relay.json" > "$demo/relay.out" 2> "$demo/relay.log" &
pids+=($!)
relay=""
for _ in $(seq 100); do
  relay=$(sed -n 's/^BREVANTA_RELAY_LISTEN //p' "$demo/relay.out")
  [[ -n "$relay" ]] && break
  sleep 0.1
done
[[ -n "$relay" ]] || { echo "run.sh: the relay did not start; see $demo/relay.log" >&2; exit 1; }

export TOVARELINK_IDENTITY_FILE="$PWD/$demo/identity.json"
# With a desktop, the agent opens its panel in an app window; without one there is nothing to open.
browser=()
[[ -n "${DISPLAY:-}" ]] || browser=(-no-browser)
build/src/brevanta-remote -relay "$relay" "${browser[@]}" "$@" 2> >(tee "$demo/agent.log" >&2) &
pids+=($!)
for _ in $(seq 100); do
  [[ -s "$TOVARELINK_IDENTITY_FILE" ]] && grep -q 'registrado' "$demo/relay.log" && break
  sleep 0.1
done
id=$(sed -n 's/.*"id":"\([0-9]*\)".*/\1/p' "$TOVARELINK_IDENTITY_FILE")
password=$(sed -n 's/.*"password":"\([0-9]*\)".*/\1/p' "$TOVARELINK_IDENTITY_FILE")
viewer="http${relay#ws}/"

cat <<TEXT

Brevanta Remote is running.
  relay      $relay   (log: $demo/relay.log)
  ID         $id
  password   $password

Open the technician's viewer in a browser on this computer and sign in with the ID and password:
  $viewer

Or connect the command-line viewer from another terminal:
  build/src/brevanta-viewer -relay $relay -id $id -password $password

The person at this computer sees the panel window (ID, password, state, chat) and approves there
or in the box that appears on the desktop (DISPLAY); the tray icon reopens the panel.
Press Ctrl+C to stop the agent and the relay.
TEXT
wait "${pids[1]}"
