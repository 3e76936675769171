# Helpers that the scripts share; sourced, never run.

# The Debian archive to take the Debian 11 root from: $KESTROKIT_DEBIAN_MIRROR
# when set, or the first main archive in this machine's own apt sources, so
# that a machine behind a mirror or a proxy builds through it. Prints it, or
# fails naming the variable to set.
kk_debian_mirror() {
  if [ -n "${KESTROKIT_DEBIAN_MIRROR:-}" ]; then
    printf '%s\n' "$KESTROKIT_DEBIAN_MIRROR"
    return 0
  fi
  mirror=$(
    {
      # One-line entries: "deb [options] URI suite components".
      cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]*\)\{0,1\}\([^[:space:]]*\).*/\2/p'
      # deb822 entries: "URIs: URI ...".
      cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p'
    } | grep -v -e '-security' -e '/security' | grep -m 1 -E '^(https?|ftp)://'
  ) || true
  if [ -z "$mirror" ]; then
    echo "no Debian archive found in /etc/apt/sources.list*; set KESTROKIT_DEBIAN_MIRROR to one" >&2
    return 1
  fi
  printf '%s\n' "$mirror"
}

# kk_in_root [--bind DIR]... ROOT COMMAND...: runs COMMAND inside the Debian
# root, in a mount namespace of its own with the root's /proc and /dev, and
# each DIR of the host at its own path inside, so that nothing else of the
# host is touched and the mounts vanish with it.
kk_in_root() {
  # The inner shell expands its own variables.
  # shellcheck disable=SC2016
  unshare -m sh -ec '
    binds=""
    while [ "$1" = --bind ]; do binds="$binds
$2"; shift 2; done
    root=$1; shift
    printf "%s\n" "$binds" | while IFS= read -r d; do
      [ -n "$d" ] || continue
      mkdir -p "$root$d"
      mount --bind "$d" "$root$d"
    done
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" "$@"' sh "$@"
}

# kk_log_tail LOG WHO WHAT: the end of a failed step's log, then what failed.
kk_log_tail() {
  tail -n 30 "$1" >&2
  echo "$2: $3 (log: $1)" >&2
}
