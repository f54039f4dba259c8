# What the fresh-root tests share, sourced by each (bash): a scratch folder and what is
# mounted in it, taken down on every exit; the Debian mirror that this machine's own apt
# configuration names; debootstrap of one suite from it; commands in a root; checks and
# timed steps. Before sourcing, the script sets `suite` (bookworm, trixie) and `label`.
# Needs root.
export LC_ALL=C

if ((EUID != 0)); then
  echo "$label: needs root (debootstrap, chroot, mount)" >&2
  exit 2
fi

# The mirror: the site of the machine's own main Debian archive, as apt reads its sources
# (sources.list and sources.list.d, either format). A root gets that site's main suite and
# the -updates and -security suites of it that the machine lists, under the root's own name.
arch=$(dpkg --print-architecture)
targets=$(apt-get indextargets --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)' \
  'Identifier: Packages' "Architecture: $arch" | awk '$1 == "deb" && $4 == "main"')
mirror=$(awk '$3 !~ /-/ { print $2; exit }' <<<"$targets")
if [[ -z $mirror ]]; then
  echo "$label: apt's sources name no Debian archive with main for $arch" >&2
  exit 2
fi
sources=$(awk -v suite="$suite" -v mirror="$mirror" '
  BEGIN { print "deb " mirror " " suite " main" }
  $3 ~ /-updates$/ || $3 ~ /-security$/ {
    sub(/^[^-]*/, suite, $3)
    if (!seen[$2 " " $3]++) print "deb " $2 " " $3 " main"
  }
' <<<"$targets")
# A proxy that apt is told of, for debootstrap's downloads and the roots' apt alike.
http_proxy=${http_proxy:-}
https_proxy=${https_proxy:-}
eval "$(apt-config shell http_proxy Acquire::http::Proxy https_proxy Acquire::https::Proxy)"

scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/thwack-$label.XXXXXX")
log=$scratch/log
root= # the root that in_root and the checks work in
mounted=()

cleanup() {
  local status=$? pid i
  trap - EXIT INT TERM
  # Anything still running inside a root was started here.
  for pid in /proc/[0-9]*; do
    if [[ $(readlink "$pid/root" 2>/dev/null) == "$scratch"/* ]]; then
      kill -KILL "${pid#/proc/}" 2>/dev/null || true
    fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount --lazy "${mounted[i]}" || true
  done
  if findmnt -rn -o TARGET | grep -qF "$scratch/"; then
    echo "$label: still mounted under $scratch; left in place" >&2
  else
    rm -rf --one-file-system "$scratch"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# mount's arguments, the mount point last; taken down again on exit.
mount_in_root() {
  mount "$@" && mounted+=("${!#}")
}

passed=0
failed=0
check() { # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}

started=$SECONDS
step() { # title, then the command, its output in the log
  local title=$1 at=$SECONDS
  shift
  echo "== $title"
  if ! "$@" >>"$log" 2>&1; then
    echo "$label: failed: $title; the end of its log:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
  echo "   $((SECONDS - at)) s"
}

# A command in the root, as root, with a clean environment (and the variables given first
# as NAME=value, if any, through env).
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    ${http_proxy:+http_proxy="$http_proxy"} ${https_proxy:+https_proxy="$https_proxy"} "$@"
}

# A minimal root of $suite in $root, its apt pointed at the mirror, no service started.
bootstrap() {
  http_proxy=$http_proxy https_proxy=$https_proxy debootstrap --variant=minbase \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$suite" "$root" "$mirror"
  echo "$sources" >"$root/etc/apt/sources.list"
  if [[ -n $http_proxy$https_proxy ]]; then
    {
      [[ -z $http_proxy ]] || echo "Acquire::http::Proxy \"$http_proxy\";"
      [[ -z $https_proxy ]] || echo "Acquire::https::Proxy \"$https_proxy\";"
    } >"$root/etc/apt/apt.conf.d/01proxy"
  fi
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # Nothing that a package installs is started here: no service runs in a root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
}

# The root's /proc, /dev and /dev/pts, the machine's own.
mount_system() {
  mount_in_root -t proc proc "$root/proc"
  mount_in_root --bind /dev "$root/dev"
  mount_in_root --bind /dev/pts "$root/dev/pts"
}
