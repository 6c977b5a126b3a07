# shellcheck shell=sh
# Sourced by the scripts that give a Windows test program a wineserver of its own in a private
# mount namespace: a writable overlay laid over the Wine prefix, which the wineserver takes for
# another prefix (it names its socket folder after the prefix's device and inode).

# wine_overlay_lay PREFIX LAYERS: lays the overlay over PREFIX, its layers on a tmpfs mounted at
# LAYERS (an empty folder; an overlay cannot write onto every file system), and sets
# wine_server_dir to the name of the socket folder that the new server will make. Fails when a
# mount does.
wine_overlay_lay() {
    mount -t tmpfs tmpfs "$2" && mkdir "$2/upper" "$2/work" &&
        mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$1" ||
        return 1
    # shellcheck disable=SC2046,SC2183  # stat prints the two numbers
    wine_server_dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$1"))
}

# wine_overlay_remove PREFIX LAYERS WINESERVER: ends the overlay's server and waits for it, removes
# the socket folder it left behind, and unmounts the overlay and its layers.
wine_overlay_remove() {
    WINEPREFIX=$1 "$3" -k 2>/dev/null || :
    WINEPREFIX=$1 "$3" -w 2>/dev/null || :
    case ${wine_server_dir:-} in
        server-*) rm -rf /tmp/wine-*/"$wine_server_dir" ;;
    esac
    umount "$1" "$2" 2>/dev/null || :
}
