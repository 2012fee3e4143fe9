# Finding and closing the running copies of an installed Ambrel (sourced by the installer and the
# uninstaller). A copy is found by what it is, not by where its file is now: a process whose program
# file is (or was, before it was replaced or deleted) the installed program or its launcher, or one
# that holds this user's single-instance socket; and the launcher that started such a program.

AMBREL_LOCK="Local\\AmbrelVoiceTyping"

# The inodes of this user's single-instance sockets (one per display), one a line.
ambrel_lock_inodes() {
  [ -r /proc/net/unix ] || return 0
  awk -v name="@$AMBREL_LOCK.$(id -u)" 'index($8, name) == 1 && (length($8) == length(name) || substr($8, length(name) + 1, 1) == ".") { print $7 }' /proc/net/unix
}

# holds_socket PID INODES: true when the process has one of the sockets open.
holds_socket() {
  for i in $2; do
    [ -z "$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 -lname "socket:\[$i\]" 2>/dev/null | head -n 1)" ] || return 0
  done
  return 1
}

# ambrel_pids DIR [launcher|program]: the process ids, one a line. One look at every process's
# program file; only the few named like ours are looked at further.
ambrel_pids() {
  inodes=$(ambrel_lock_inodes | tr '\n' ' ')
  libs=${1%/*}
  programs=" " launchers=" " others=" "
  # An install renames the old folder aside before it deletes it.
  while IFS=' ' read -r dir exe; do
    p=${dir#/proc/}
    [ "$p" != "$$" ] || continue
    exe=${exe% (deleted)}
    case "$exe" in
      "$1/ambrel-supervise" | "$libs"/.ambrel-old.*/ambrel-supervise) launchers="$launchers$p " ;;
      "$1/ambrel" | "$libs"/.ambrel-old.*/ambrel) programs="$programs$p " ;;
      */ambrel) [ -n "$inodes" ] && holds_socket "$p" "$inodes" && programs="$programs$p " ;;
      */ambrel-supervise) others="$others$p " ;;
    esac
  done <<LIST
$(find /proc/[0-9]*/exe -maxdepth 0 -printf '%h %l\n' 2>/dev/null)
LIST
  # The launcher of a program found by its socket, wherever its own file is.
  for p in $programs; do
    read -r _ _ _ pp _ <"/proc/$p/stat" 2>/dev/null || continue
    case "$others" in *" $pp "*) case "$launchers" in *" $pp "*) ;; *) launchers="$launchers$pp " ;; esac ;; esac
  done
  case "${2:-}" in
    launcher) list=$launchers ;;
    program) list=$programs ;;
    *) list="$launchers $programs" ;;
  esac
  for p in $list; do echo "$p"; done
}

# wait_gone DIR TENTHS: true once no copy is left.
wait_gone() {
  i=0
  while [ -n "$(ambrel_pids "$1")" ]; do
    [ "$i" -lt "$2" ] || return 1
    sleep 0.1
    i=$((i + 1))
  done
}

# close_running DIR FORCE: the launchers first, so that none starts its program again, then any
# program left; by force (FORCE=1) when they do not go within 10 s. True when none is left.
close_running() {
  [ -n "$(ambrel_pids "$1")" ] || return 0
  # shellcheck disable=SC2046
  kill -TERM $(ambrel_pids "$1" launcher) 2>/dev/null || true
  wait_gone "$1" 30 && return 0
  # shellcheck disable=SC2046
  kill -TERM $(ambrel_pids "$1" program) 2>/dev/null || true
  wait_gone "$1" 70 && return 0
  [ "$2" = 1 ] || return 1
  # shellcheck disable=SC2046
  kill -KILL $(ambrel_pids "$1") 2>/dev/null || true
  wait_gone "$1" 30
}
