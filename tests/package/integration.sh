#!/usr/bin/env bash
# integration.sh CHECK SOURCE_DIR BUILD_DIR: what the packages give a Debian
# desktop and system beside the programs, checked in the build tree.
#   desktop     the desktop entries pass desktop-file-validate, name programs
#               the build has and an icon that is installed; the AppStream
#               metainfo passes appstreamcli validate (pedantic included)
#   service     systemd-analyze verify takes the example unit (run against
#               the built tolvar-view), which keeps its token out of the
#               command line and the unit, runs as a dynamic user and is
#               rated 2.0 or under by systemd-analyze security
#   completion  the bash completion offers exactly the options each
#               program's --help and docs/view.md's options table name, and
#               the words of the options that take one from a list
#   examples    the example files the package ships, and the programs' --help,
#               name no path of a build tree and no make target
#   man         each manual page has the standard sections, and the
#               demo's Russian button names render as such under C.UTF-8
set -euo pipefail
check=$1
source_dir=$(realpath "$2")
build_dir=$(realpath "$3")
view=$build_dir/apps/tolvar-view/tolvar-view
render=$build_dir/apps/tolvar-render/tolvar-render
demo=$build_dir/apps/tolvar-demo/tolvar-demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$check: $*" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen TOLVAR_MUTE=1

# The long options a text names, one a line, sorted.
# ("--option", of "--option=VALUE", is none.)
options_in() { grep -oE -- '(^|[^a-z-])--[a-z][a-z-]*' | sed -E 's/^[^-]*//' | grep -vx -- --option | sort -u; }

case $check in
desktop)
  shopt -s nullglob
  entries=("$source_dir"/packaging/share/*.desktop)
  metainfo=("$build_dir"/share/metainfo/*.metainfo.xml)
  ((${#entries[@]} == 2 && ${#metainfo[@]} == 2)) || fail "want 2 desktop entries and 2 metainfo files: ${entries[*]} ${metainfo[*]}"
  desktop-file-validate "${entries[@]}" > "$work/out" 2>&1 || { cat "$work/out"; fail "desktop-file-validate"; }
  # Hints are fine; nothing worse.
  if grep -v ': hint: ' "$work/out"; then fail "desktop-file-validate has more than hints"; fi
  for entry in "${entries[@]}"; do
    program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$build_dir/apps/$program/$program" ] || fail "$(basename "$entry") runs $program, which the build has not"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$source_dir/packaging/share/$icon.svg" ] || fail "$(basename "$entry") names the icon $icon, which is not there"
    id=$(basename "$entry" .desktop)
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$build_dir/share/metainfo/$id.metainfo.xml" ||
      fail "$id.metainfo.xml does not launch $id.desktop"
  done
  appstreamcli validate --no-net --pedantic "${metainfo[@]}" > "$work/out" 2>&1 || { cat "$work/out"; fail "appstreamcli validate"; }
  grep -q 'Validation was successful\.$' "$work/out" || { cat "$work/out"; fail "appstreamcli has remarks"; }
  grep -q "<release version=\"$("$view" --version | sed 's/.* //')\"" "${metainfo[0]}" || fail "the metainfo's release is not this version"
  ;;
service)
  unit=$source_dir/examples/service/tolvar-view.service
  [ -f "$source_dir/examples/service/serve.ini" ] || fail "no example panel beside the unit"
  for setting in DynamicUser=yes LoadCredential=token: ProtectSystem=strict ProtectHome=yes NoNewPrivileges=yes \
      PrivateDevices=yes 'CapabilityBoundingSet=$' QT_QPA_PLATFORM=offscreen; do
    grep -qE "^[A-Za-z]+=.*$setting|^$setting" "$unit" || fail "the unit has no $setting"
  done
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  case $exec_start in
  *"--serve-token-file %d/token"*) ;;
  *) fail "the unit does not read the token from its credential: $exec_start" ;;
  esac
  # The unit as installed, but running the built program.
  sed "s#^ExecStart=/usr/bin/tolvar-view #ExecStart=$view #" "$unit" > "$work/tolvar-view.service"
  systemd-analyze verify --man=no "$work/tolvar-view.service" || fail "systemd-analyze verify"
  # Its hardening keeps systemd's exposure rating at 2.0 or under ("OK").
  systemd-analyze security --offline=yes --threshold=20 "$work/tolvar-view.service" > "$work/security" 2>&1 ||
    { tail -3 "$work/security"; fail "the unit's exposure is over 2.0"; }
  # The panel the unit shows loads, and the view serves it with the token (on
  # a free port; its broker is one where nothing listens, port 1).
  echo "a-token" > "$work/token"
  sed 's#mqtt://localhost/#mqtt://127.0.0.1:1/#' "$source_dir/examples/service/serve.ini" > "$work/panel.ini"
  grep -q 'mqtt://127.0.0.1:1/' "$work/panel.ini" || fail "the example panel reads no broker on this machine"
  sed -e "s#%d/token#$work/token#" -e "s#%S/tolvar-view/journal.jsonl#$work/journal.jsonl#" \
    -e "s#/etc/tolvar/panel.ini#$work/panel.ini#" -e 's#127.0.0.1:8080#127.0.0.1:0#' <<<"${exec_start#/usr/bin/tolvar-view }" > "$work/args"
  read -r -a args < "$work/args"
  XDG_CONFIG_HOME=$work "$view" "${args[@]}" --snapshot "$work/panel.png" --exit-after 1 --stale 1 --timeout 60 \
    > /dev/null 2> "$work/err" || { cat "$work/err"; fail "the view did not start as the unit starts it"; }
  grep -q '^tolvar-view: serving http://127.0.0.1:' "$work/err" || { cat "$work/err"; fail "the view did not serve"; }
  ;;
completion)
  completion=$source_dir/packaging/completion/tolvar
  # The options the completion offers for a program: all it completes from "-".
  offered() {
    bash -c 'source "$1"; COMP_WORDS=("$2" -); COMP_CWORD=1; _tolvar "$2"; printf "%s\n" "${COMPREPLY[@]}"' \
      _ "$completion" "$1" | sort -u
  }
  # The words it offers after OPTION in a program.
  after() {
    bash -c 'source "$1"; COMP_WORDS=("$2" "$3" ""); COMP_CWORD=2; _tolvar "$2"; ((${#COMPREPLY[@]} == 0)) ||
      printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$1" "$2" | sort | tr '\n' ' '
  }
  { "$view" --help; sed -n '/^### Options$/,/^### /p' "$source_dir/docs/view.md"; } | options_in > "$work/view"
  "$render" --help | options_in > "$work/render"
  "$demo" --help | options_in > "$work/demo"
  for program in view render demo; do
    offered "tolvar-$program" | grep -v '^-o$' > "$work/$program.offered"
    [ "$(wc -l < "$work/$program")" -ge 3 ] || fail "tolvar-$program: found too few options"
    diff -u --label "tolvar-$program --help" --label "its completion" "$work/$program" "$work/$program.offered" ||
      fail "tolvar-$program: the completion's options are not those of --help"
  done
  while IFS='|' read -r program option want; do
    got=$(after "$program" "$option")
    [ "$got" = "$want" ] || fail "$program $option: completes '$got', not '$want'"
  done <<'CASES'
tolvar-view|--mode|off threshold tolerance 
tolvar-view|--language|en ru 
tolvar-view|--history-style|band both peak 
tolvar-view|--retained|current unknown 
tolvar-view|--latching|no yes 
tolvar-view|--serve|
tolvar-view|--exit-after|
tolvar-render|--mode|off threshold tolerance 
tolvar-demo|--language|en ru 
CASES
  # --option=VALUE, as bash splits it.
  got=$(bash -c 'source "$1"; COMP_WORDS=(tolvar-view --mode = t); COMP_CWORD=3; _tolvar tolvar-view; echo "${COMPREPLY[*]}"' _ "$completion")
  [ "$got" = "threshold tolerance" ] || fail "--mode=t completes '$got'"
  ;;
examples)
  for program in "$view" "$render" "$demo"; do
    "$program" --help > "$work/$(basename "$program").help"
  done
  if grep -nE '(^|[^a-z])build/|make (demo|test|package|check)|/work/' "$source_dir"/examples/panels/* \
      "$source_dir"/examples/service/* "$work"/*.help; then
    fail "the lines above name a build tree or a make target"
  fi
  ;;
man)
  for program in tolvar-view tolvar-render tolvar-demo; do
    page=$build_dir/man/$program.1
    [ -f "$page" ] || fail "no manual page $page"
    sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page")
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
      grep -qx "$section" <<<"$sections" || fail "$program(1) has no section $section; it has: $(tr '\n' ',' <<<"$sections")"
    done
    iconv -f UTF-8 -t UTF-8 "$page" > /dev/null || fail "$program(1) is not UTF-8"
    if grep -q '??' "$page"; then fail "$program(1) has question marks for the characters help2man could not write"; fi
  done
  LANG=C.UTF-8 LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$build_dir/man/tolvar-demo.1" > "$work/demo.txt" 2> "$work/err"
  grep -q 'Создать' "$work/demo.txt" || { cat "$work/err"; fail "the demo's page does not show its Russian button names"; }
  if [ -s "$work/err" ]; then cat "$work/err"; fail "man warns about the demo's page"; fi
  ;;
*)
  fail "no such check"
  ;;
esac
echo "$check: ok"
