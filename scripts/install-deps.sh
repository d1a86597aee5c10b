#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those: on a machine
# that has them all it does nothing and asks for no privileges.
# Usage: install-deps.sh run    what it takes to build and run the program
#        install-deps.sh test   that, and what the tests, benchmarks,
#                               sanitizer and fuzzing runs and package checks need
#        install-deps.sh --list run|test   only lists those packages, one a line
set -euo pipefail

list=false
if [ "${1:-}" = --list ]; then
    list=true
    shift
fi

# To build and run the program.
run_packages=(
    # compilers and build
    g++ make cmake pkg-config
    # the windows
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev fonts-dejavu-core
    # Qt's own dialogs in the user's language
    qt6-translations-l10n
)

# One more for the tests.
test_packages=(
    # the register's tests, benchmarks, sanitizer and fuzzing runs
    googletest libgtest-dev clang libclang-rt-14-dev
    # the register file's fault tests: ACLs set and read, calls killed or failed
    libacl1-dev strace
    # ... run again on loop-mounted file system images, the FUSE ones
    # (exFAT, FAT32, NTFS) and a FUSE file system of the tests' own
    e2fsprogs xfsprogs btrfs-progs mount util-linux
    exfat-fuse exfatprogs fusefat dosfstools ntfs-3g fuse3 libfuse3-dev
    # ... and on the desktop's own sftp and smb mounts, served on 127.0.0.1
    gvfs gvfs-fuse gvfs-backends openssh-server openssh-client samba
    # the list's test turns accessibility on through Qt's platform interface;
    # the Qt checker
    qt6-base-private-dev clazy
    # the sources' format
    clang-format
    # the start on Wayland without a compositor
    qt6-wayland
    # end-to-end test in a real X server, screenshots
    xvfb xauth xdotool x11-utils imagemagick
    # ... under a window manager, read through the accessibility bus
    openbox at-spi2-core dbus-daemon libglib2.0-bin python3-pyatspi
    # ... and heard through the desktop's screen reader, its speech as text
    orca speech-dispatcher
    # install and package checks
    desktop-file-utils appstream dpkg-dev file
    lintian man-db
)

case ${1:-} in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: $0 [--list] run|test" >&2
        exit 2
        ;;
esac
if $list; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "Missing packages (${missing[*]}); run this as root or install sudo." >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
