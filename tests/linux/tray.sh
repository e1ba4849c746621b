#!/usr/bin/env bash
# Talks to the tray item a program exports on the session bus
# (StatusNotifierItem + dbusmenu, as libayatana-appindicator3 does), the way a
# desktop's tray host would.
#
#   tray.sh wait ID [SECONDS]     until the item ID is on the bus; prints its bus name
#   tray.sh title ID              the item's title (the tooltip)
#   tray.sh click ID LABEL        activates the menu item with that label
set -euo pipefail

item_path() { echo "/org/ayatana/NotificationItem/$1"; }

find_owner() {  # the unique bus name that serves the item, if any
  local path; path=$(item_path "$1")
  local names
  names=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'")
  for name in $names; do
    if gdbus introspect --session --dest "$name" --object-path "$path" 2>/dev/null \
        | grep -q "org.kde.StatusNotifierItem"; then
      echo "$name"; return 0
    fi
  done
  return 1
}

case "${1:-}" in
  wait)
    deadline=$((SECONDS + ${3:-10}))
    until find_owner "$2"; do
      if [ $SECONDS -ge $deadline ]; then echo "tray.sh: no tray item $2" >&2; exit 1; fi
      sleep 0.05
    done
    ;;
  title)
    owner=$(find_owner "$2")
    gdbus call --session --dest "$owner" --object-path "$(item_path "$2")" \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title \
      | sed -e "s/^(<'//" -e "s/'>,)$//"
    ;;
  click)
    owner=$(find_owner "$2")
    menu="$(item_path "$2")/Menu"
    layout=$(gdbus call --session --dest "$owner" --object-path "$menu" \
      --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
    id=$(grep -o "([0-9]*, {[^}]*'label': <'$3'>" <<<"$layout" | head -n1 | grep -o "^([0-9]*" | tr -d '(')
    if [ -z "$id" ]; then echo "tray.sh: no menu item $3 in $layout" >&2; exit 1; fi
    # An item that ends the program ("Quit") may leave before it answers.
    if ! answer=$(gdbus call --session --dest "$owner" --object-path "$menu" \
        --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 2>&1); then
      grep -q "NoReply" <<<"$answer" || { echo "$answer" >&2; exit 1; }
    fi
    ;;
  *)
    echo "usage: tray.sh wait|title|click ID ..." >&2; exit 2 ;;
esac
