#!/usr/bin/env bash
# The agent's and the relay's packages installed, upgraded, removed and purged with dpkg in a root
# of the test's own (the machine's own packages are not touched; the maintainer scripts run with
# DPKG_ROOT, as for any other root).
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$here/scripts/build-deb" "$1" "$work/debs" >/dev/null
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root holds no other package: the dependencies are the machine's to meet.
dpkg=(dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends --log=/dev/null)
status() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$1" 2>/dev/null || true; }

"${dpkg[@]}" -i "$work"/debs/*.deb >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
for p in brevanta-remote brevanta-relay; do
  [[ $(status $p) == "install ok installed" ]] || fail "$p is $(status $p)"
done
[[ -x "$root/opt/brevanta-remote/brevanta-remote" ]] || fail "the agent's program"
[[ -x "$root/usr/bin/brevanta-relay" ]] || fail "the relay's program"
grep -q '^ExecStart=/usr/bin/brevanta-relay --config /etc/brevanta-relay/config.json$' \
  "$root/lib/systemd/system/brevanta-relay.service" || fail "the relay's unit"
config="$root/etc/brevanta-relay/config.json"
key=$(sed -n 's/.*"accessKeys": \["\([0-9a-f]*\)"\].*/\1/p' "$config")
[[ ${#key} -eq 64 ]] || fail "the relay's first configuration has no fresh key: $(cat "$config")"
[[ $(stat -c %a "$config") == 600 ]] || fail "the configuration is readable by others"
"$root/usr/bin/brevanta-relay" --config /nonexistent >/dev/null 2>&1 && fail "the relay runs without a configuration"

# What the agent's own installer writes beside the package (here by hand: no systemd runs).
mkdir -p "$root/etc/systemd/system/brevanta-remote.service.d" "$root/usr/share/applications" \
  "$root/var/lib/brevanta-remote"
touch "$root/etc/systemd/system/brevanta-remote.service" "$root/usr/share/applications/brevanta-remote-uninstall.desktop" \
  "$root/var/lib/brevanta-remote/identity.json"

# An upgrade keeps the relay's configuration.
"${dpkg[@]}" -i "$work"/debs/brevanta-relay_*.deb >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "upgrade"; }
grep -q "$key" "$config" || fail "the upgrade replaced the configuration"

"${dpkg[@]}" -r brevanta-remote brevanta-relay >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "remove"; }
[[ ! -e "$root/opt/brevanta-remote/brevanta-remote" && ! -e "$root/usr/bin/brevanta-relay" ]] || fail "programs left"
[[ ! -e "$root/etc/systemd/system/brevanta-remote.service" ]] || fail "the agent's unit left"
[[ ! -e "$root/usr/share/applications/brevanta-remote-uninstall.desktop" ]] || fail "the entry left"
[[ -e "$root/var/lib/brevanta-remote/identity.json" && -e "$config" ]] || fail "removal took data that only a purge takes"

"${dpkg[@]}" -P brevanta-remote brevanta-relay >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge"; }
[[ ! -e "$root/var/lib/brevanta-remote" && ! -e "$config" ]] || fail "the purge left data"
for p in brevanta-remote brevanta-relay; do
  [[ -z $(status $p) || $(status $p) == "unknown ok not-installed" ]] || fail "$p is still $(status $p)"
done
echo "packages: installed, upgraded, removed and purged"
