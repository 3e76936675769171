#!/bin/sh
# Debian's Arduino IDE 1.8.19 as a real client of kestro_ports: the sample
# platform in a sketchbook's hardware/kestro/avr with hardware/tools/ beside
# it, a simulated board from umockdev, the IDE under Xvfb with
# discovery.debug=true. From the IDE's own output: it started the tool,
# parsed every JSON object, and took the board's port.
#   tests/ide_client_test.sh BIN_DIR SOURCE_DIR BUILD_DIR
set -eu
bin=$1 src=$2 build=$3
command -v arduino >/dev/null || { echo "ide client test: Debian's arduino package is not installed (scripts/deps)" >&2; exit 1; }
work=$(mktemp -d "$build/scratch/ide.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Private mounts and network: Java takes its home from the password
# database, so the real home gets a tmpfs over it, and /tmp too (Java and
# the IDE keep files there). Trees that live below either are bound back
# through descriptors taken before the tmpfs hid them.
# A PID namespace too: when the script ends, the IDE and everything it
# started end with it. (The inner shell expands its own variables.)
# shellcheck disable=SC2016
exec unshare -m -n -p -f --mount-proc sh -eu -c '
  bin=$1 src=$2 build=$3 work=$4
  mount --make-rprivate /
  ip link set lo up
  home=$(getent passwd "$(id -u)" | cut -d: -f6)
  exec 7<"$src" 8<"$build" 9<"$work"
  for over in "$home" /tmp; do
    [ -d "$over" ] || continue
    mount -t tmpfs -o mode=1777 scratch "$over"
    for pair in "7 $src" "8 $build" "9 $work"; do
      fd=${pair%% *} dir=${pair#* }
      case $dir in "$over"/*) mkdir -p "$dir"; mount --no-canonicalize --bind "/proc/self/fd/$fd" "$dir" ;; esac
    done
  done
  exec 7<&- 8<&- 9<&-

  h="$work/home"
  mkdir -p "$h/Arduino/hardware/kestro/avr" "$h/Arduino/hardware/tools" "$h/.arduino15"
  cp "$src/staging/1.8.19/boards.txt" "$src/staging/1.8.19/platform.txt" "$h/Arduino/hardware/kestro/avr/"
  cp "$bin/kestro_ports" "$h/Arduino/hardware/tools/"
  printf "discovery.debug=true\nsketchbook.path=%s/Arduino\nupdate.check=false\n" "$h" >"$h/.arduino15/preferences.txt"
  cat >"$work/board.umockdev" <<BOARD
P: /devices/pci0000:00/usb1/1-2
N: bus/usb/001/002
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DEVNAME=/dev/bus/usb/001/002
A: idVendor=16c0
A: idProduct=0483
A: bcdDevice=0281

P: /devices/pci0000:00/usb1/1-2/1-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceNumber=00

P: /devices/pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM0
N: ttyACM0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyACM0
BOARD
  # (A sanitizer build of the tool: the preloaded umockdev library comes
  # before the ASan runtime, which is harmless here.)
  HOME="$h" JAVA_TOOL_OPTIONS="-Duser.home=$h" ASAN_OPTIONS=verify_asan_link_order=0 \
    xvfb-run -a umockdev-run --device "$work/board.umockdev" -- arduino >"$work/ide.log" 2>&1 &
  ide=$!
  wanted="\"label\":\"/dev/ttyACM0 Serial\""
  for _ in $(seq 900); do
    grep -q "$wanted" "$work/ide.log" && break
    grep -q "thread exit" "$work/ide.log" && break
    sleep 0.1
  done
  sleep 1  # anything the IDE says about the objects comes right after them
  kill "$ide" 2>/dev/null || true
  fail() { echo "ide client test: $*" >&2; grep -v "^[[:space:]]*at " "$work/ide.log" | head -40 >&2; exit 1; }
  grep -q "kestro: Starting: .*/tools/kestro_ports -J2" "$work/ide.log" || fail "the IDE did not start kestro_ports -J2"
  # The IDE says "Invalid json message" for an object it rejects, and ends
  # its reading thread with a JsonParseException for bytes it cannot parse.
  grep -qiE "invalid json|JsonParseException|thread exit other exception" "$work/ide.log" &&
    fail "the IDE could not take every JSON object"
  grep "kestro: Received json:" "$work/ide.log" | grep "\"eventType\":\"add\"" | grep -q "$wanted" ||
    fail "the IDE did not receive the board port /dev/ttyACM0"
  echo "ide client test: the IDE started kestro_ports, parsed $(grep -c "kestro: Received json:" "$work/ide.log") objects and took /dev/ttyACM0"
' sh "$bin" "$src" "$build" "$work"
