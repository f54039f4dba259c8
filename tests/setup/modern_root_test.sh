#!/usr/bin/env bash
# The program and its tests as built on this machine, run on the newest Debian (13, trixie):
# PipeWire 1.4, WirePlumber 0.5, pipewire-pulse and Wine 10, in a fresh root debootstrapped
# (--variant=minbase) into a scratch folder from the Debian mirror that this machine's own
# apt configuration names. The root gets the sound servers and the tools the tests use;
# nothing of this machine's sound is read or touched, and no service is started there.
#
# The tree is seen in the root at its own path, so that CTest's files work as they are: an
# overlay over it takes whatever the tests write (the Windows build's Wine prefix starts
# afresh there, for Wine 10), and the tree itself stays as it was. In the root:
#   1. the PipeWire host's tests, with and without a real-time grant, every test against a
#      private PipeWire (the label "pipewire": sound, end to end, the 10,000-hit soak), and
#      the order of the hosts;
#   2. the Windows program's tests under Wine, into pipewire-pulse;
#   3. the Debian package, installed with `apt install ./thwack_*.deb`, then `thwack --check`.
# Wants the build (with its tests), the Windows build and the package made first
# (`make test-modern` makes them). Needs root and the network to the mirror. What it mounts
# is unmounted, and the folder removed, on every exit.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
suite=trixie
label=modern_root_test
jobs=${JOBS:-8}
# shellcheck source=tests/setup/debian_root.bash
source "$source_dir/tests/setup/debian_root.bash"

# What the tests run there (the build's own libraries: libmpg123; the servers; the tests'
# tools; CTest; Wine and the GStreamer plugins its multimedia needs).
packages=(libmpg123-0t64 pipewire pipewire-bin pipewire-pulse wireplumber pulseaudio
  pulseaudio-utils libasound2-plugins python3 python3-pyte tmux cmake wine wine64
  gstreamer1.0-plugins-base)

for built in "$source_dir/build/CTestTestfile.cmake" "$source_dir/build-windows/CTestTestfile.cmake"; do
  if [[ ! -f $built ]]; then
    echo "$label: no $built: make test-modern builds what it runs" >&2
    exit 2
  fi
done
package=$(find "$source_dir/build" -maxdepth 1 -name 'thwack_*.deb' | sort | tail -n 1)
if [[ -z $package ]]; then
  echo "$label: no build/thwack_*.deb: make test-modern makes it" >&2
  exit 2
fi

root=$scratch/root
step "debootstrap $suite from $mirror" bootstrap

# The tree at its own path, under an overlay whose changes stay in the scratch folder.
tree() {
  mount_system
  mount_in_root -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mkdir -p "$root$source_dir" "$scratch/tree-changes" "$scratch/tree-work"
  mount_in_root -t overlay overlay \
    -o "lowerdir=$source_dir,upperdir=$scratch/tree-changes,workdir=$scratch/tree-work" \
    "$root$source_dir"
  rm -rf "$root$source_dir/build-windows/wine"
  # CTest's files include this machine's CMake modules (the test discovery of GoogleTest),
  # by their path.
  local modules
  modules=$(sed -n 's/^CMAKE_ROOT:INTERNAL=//p' "$source_dir/build/CMakeCache.txt")
  mkdir -p "$root$modules"
  mount_in_root --bind -o ro "$modules" "$root$modules"
}
step "the tree at $source_dir" tree
step "the servers, the tests' tools and Wine" \
  in_root sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${packages[*]}"

version_of() { in_root dpkg-query -W -f='${Version}' "$1"; }
echo "   pipewire $(version_of pipewire), wireplumber $(version_of wireplumber)," \
  "wine $(version_of wine)"
major_minor() { [[ $(version_of "$1") == "$2".* ]]; }
check "PipeWire is 1.4" major_minor pipewire 1.4
check "WirePlumber is 0.5" major_minor wireplumber 0.5
check "Wine is 10" major_minor wine 10

# Each test's output goes to the terminal; a failure shows its own (CTest's
# --output-on-failure).
ctest_in_root() {
  in_root ctest --test-dir "$@" --output-on-failure --timeout 900 -j "$jobs"
}
at=$SECONDS
check "the tests against PipeWire (the label pipewire)" \
  ctest_in_root "$source_dir/build" -L pipewire
check "the order of the hosts" ctest_in_root "$source_dir/build" -R '^audio_host_order$'
echo "   $((SECONDS - at)) s"

at=$SECONDS
check "the Windows program's tests under Wine, into pipewire-pulse" \
  in_root THWACK_SOUND_SERVER_KIND=pipewire "$source_dir/scripts/with-wine" \
  ctest --test-dir "$source_dir/build-windows" -LE 'soak|packaging' --output-on-failure -j "$jobs"
echo "   $((SECONDS - at)) s"

cp "$package" "$root/tmp/"
step "apt install ./${package##*/}" \
  in_root sh -c "cd /tmp && apt install -y -qq ./${package##*/}"
lists_clips() { [[ $(in_root thwack --check | grep -c ' Hz$') == 9 ]]; }
check "the installed program lists its nine clips" lists_clips

echo "== $((SECONDS - started)) s in all"
echo "$label: $passed passed, $failed failed"
((failed == 0))
