#!/usr/bin/env bash
# The set-up on fresh Debian 12 roots whose users already have a sound server, as desktops
# do. debootstrap --variant=minbase builds a root in a scratch folder, from the Debian mirror
# that this machine's own apt configuration names; a copy of it serves the second desktop.
# Each gets systemd and its server as a desktop installs them (with their recommends), and
# this tree (its committed files with their uncommitted changes).
#
# On the desktop that runs PipeWire (pipewire-pulse, wireplumber):
#   1. `make` builds the program: nothing that only the tests, benchmarks, lint or fuzzing
#      want gets installed (no sound server, no GoogleTest, no lint tool), the user
#      services enabled are the ones that were, and the program runs;
#   2. the test set-up (scripts/install-deps --test): PulseAudio is installed, and its
#      pulseaudio.service and pulseaudio.socket are disabled for every user and stay so
#      through a reinstall; its ALSA hook is set aside; PipeWire's services are enabled as
#      before.
# On the desktop that runs PulseAudio, the test set-up: PipeWire's services are installed
# but disabled for every user, and PulseAudio is left as it was, its ALSA hook included.
# After each set-up, the same run again by a user without sudo installs nothing and asks for
# nothing. Needs root and the network to the mirror; takes a few minutes. What it mounts is
# unmounted, and the folder removed, on every exit.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
suite=bookworm
label=fresh_root_test
jobs=${JOBS:-8}
# shellcheck source=tests/setup/debian_root.bash
source "$source_dir/tests/setup/debian_root.bash"

# The same as a user without sudo (nobody), in the tree.
as_user() {
  chroot --userspec=65534:65534 --groups=65534 "$root" /usr/bin/env -i \
    PATH=/usr/local/bin:/usr/bin:/bin HOME=/nonexistent LANG=C.UTF-8 \
    /bin/sh -c 'cd /usr/src/thwack && exec "$@"' sh "$@"
}
install_deps() { in_root /usr/src/thwack/scripts/install-deps "$@"; }

words() { tr '\n' ' ' <<<"$1"; }
installed() {
  in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }'
}
enabled_units() {
  in_root systemctl --global list-unit-files --state=enabled --no-legend | awk '{ print $1 }' |
    sort
}
# The lines that name a sound server's package, or one of their units.
sound_servers_of() { grep -E '^(pipewire|pulseaudio|wireplumber)' <<<"$1" || true; }
# What install-deps said it left off, in the log from line $1 on.
left_off_since() { tail -n "+$1" "$log" | { grep '^install-deps: .* came with this set-up' || true; } | sed 's/^/   /'; }
is_enabled() { [[ $(in_root systemctl --global is-enabled "$1" 2>/dev/null) == "$2" ]]; }
are_enabled() { # state, units...
  local state=$1 unit
  shift
  for unit in "$@"; do
    check "$unit is $state for every user" is_enabled "$unit" "$state"
  done
}
has() { grep -qx "$2" <<<"$1"; }
lists_clips() { [[ $(in_root /usr/src/thwack/build/thwack --check | grep -c ' Hz$') == 9 ]]; }
alsa_hook_aside() { [[ ! -e $root/etc/alsa/conf.d/99-pulse.conf ]]; }
alsa_hook_there() { [[ -L $root/etc/alsa/conf.d/99-pulse.conf ]]; }
autospawn_off() { [[ -z $(find "$root"/etc/rc[2-5].d -name 'S*pulseaudio-enable-autospawn') ]]; }
newly() { comm -13 <(echo "$1") <(echo "$2"); } # the lines of the second list, not the first

# The desktop: the root mounted, systemd, the server's packages, this tree.
desktop() { # packages...
  local tree
  mount_system
  in_root apt-get update -qq
  in_root apt-get install -y -qq systemd
  in_root apt-get install -y -qq "$@"
  # A user who types `make` has make.
  in_root apt-get install -y -qq --no-install-recommends make
  tree=$(git -C "$source_dir" stash create)
  mkdir -p "$root/usr/src/thwack"
  git -C "$source_dir" archive "${tree:-HEAD}" | tar -x -C "$root/usr/src/thwack"
}

# What the other kinds of work want and the build does not. python3 comes with the
# libraries' headers too (libglib2.0-dev's tools, below libpulse-dev's), so it is no news.
others() {
  comm -23 <(install_deps --list --test --bench --lint --fuzz | sort -u) \
    <(install_deps --list --build | sort) | grep -vx python3
}

root=$scratch/pipewire
step "debootstrap $suite from $mirror" bootstrap
cp -a "$root" "$scratch/pulseaudio"

echo "## the desktop that runs PipeWire"
step "systemd, pipewire-pulse, wireplumber" desktop pipewire-pulse wireplumber
desktop_packages=$(installed | sort)
desktop_units=$(enabled_units)
echo "   user units enabled: $(words "$desktop_units")"
check "pipewire-pulse.service is enabled for every user, as the packages do" \
  is_enabled pipewire-pulse.service enabled

step "make" in_root make -C /usr/src/thwack JOBS="$jobs"
built_packages=$(installed | sort)
added=$(newly "$desktop_packages" "$built_packages")
echo "   installed $(wc -l <<<"$added") packages: $(words "$added")"
unwanted=$(comm -12 <(others) <(echo "$added"))
check "make installs nothing for the tests, benchmarks, lint or fuzzing${unwanted:+: $(words "$unwanted")}" \
  test -z "$unwanted"
check "make installs no sound server" \
  test -z "$(sound_servers_of "$(newly "$desktop_packages" "$built_packages")")"
check "make leaves the enabled user units as they were" test "$(enabled_units)" == "$desktop_units"
check "the program built there lists its nine clips" lists_clips
check "the build's set-up, run again without sudo, has nothing to install" \
  as_user scripts/install-deps --build

from=$(($(wc -l <"$log") + 1))
step "the test set-up: scripts/install-deps --test" install_deps --test
tested_packages=$(installed | sort)
added=$(newly "$built_packages" "$tested_packages")
echo "   installed $(wc -l <<<"$added") packages: $(words "$added")"
left_off_since "$from"
echo "   user units newly enabled: $(words "$(newly "$desktop_units" "$(enabled_units)")")"
check "pulseaudio is installed" has "$tested_packages" pulseaudio
are_enabled disabled pulseaudio.service pulseaudio.socket
are_enabled enabled pipewire-pulse.service pipewire-pulse.socket pipewire.service \
  pipewire.socket wireplumber.service
check "the sound servers' enabled user units are the desktop's" \
  test "$(sound_servers_of "$(enabled_units)")" == "$(sound_servers_of "$desktop_units")"
check "PulseAudio's ALSA hook is set aside" alsa_hook_aside
check "PulseAudio's autospawn at boot is off" autospawn_off
check "the test set-up, run again without sudo, has nothing to install" \
  as_user scripts/install-deps --test

step "pulseaudio reinstalled, as an upgrade does" \
  in_root apt-get install -y -qq --reinstall pulseaudio
are_enabled disabled pulseaudio.service pulseaudio.socket
check "the ALSA hook stays aside through the reinstall" alsa_hook_aside

root=$scratch/pulseaudio
echo "## the desktop that runs PulseAudio"
step "systemd, pulseaudio" desktop pulseaudio
desktop_units=$(enabled_units)
echo "   user units enabled: $(words "$desktop_units")"
from=$(($(wc -l <"$log") + 1))
step "the test set-up: scripts/install-deps --test" install_deps --test
left_off_since "$from"
check "pipewire-pulse is installed" has "$(installed)" pipewire-pulse
are_enabled disabled pipewire-pulse.service pipewire-pulse.socket pipewire.service \
  pipewire.socket wireplumber.service
are_enabled enabled pulseaudio.service pulseaudio.socket
check "the sound servers' enabled user units are the desktop's" \
  test "$(sound_servers_of "$(enabled_units)")" == "$(sound_servers_of "$desktop_units")"
check "PulseAudio's ALSA hook is where it was" alsa_hook_there
check "the test set-up, run again without sudo, has nothing to install" \
  as_user scripts/install-deps --test

echo "== $((SECONDS - started)) s in all"
echo "fresh_root_test: $passed passed, $failed failed"
((failed == 0))
