#!/usr/bin/env bash
# What each command installs: tools/run.sh, tools/package.sh, tools/bench.sh and tools/test.sh run up to their
# build against a package manager that only records what it is asked (apt-get, dpkg-query,
# systemctl, update-rc.d and sudo in a scratch folder ahead on PATH; cmake there ends the command
# before anything is built). Running and packaging install no server; the test command installs
# the test servers (and the benchmark command its web server) while policy-rc.d refuses every
# service start, puts the machine's own policy-rc.d back, and leaves the services of the servers
# it installed disabled.
#
#   tst_deps.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"

bin="$scratch/bin"
mkdir -p "$bin"
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
for last; do :; done
grep -qx -- "$last" "$STATE/installed" && echo "install ok installed"
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STATE/calls"
[ "$1" = install ] || exit 0
if [ -x "$DORVANE_POLICY_RC_D" ]; then
    "$DORVANE_POLICY_RC_D" vsftpd start
    echo "$?" >"$STATE/policy-answer"
else
    echo none >"$STATE/policy-answer"
fi
shift
for p; do case "$p" in -*) ;; *) echo "$p" >>"$STATE/installed" ;; esac; done
EOF
cat >"$bin/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" >>"$STATE/calls"
EOF
cat >"$bin/update-rc.d" <<'EOF'
#!/bin/sh
echo "update-rc.d $*" >>"$STATE/calls"
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
printf '#!/bin/sh\nexit 3\n' >"$bin/cmake"
chmod 755 "$bin"/*

machine_policy='#!/bin/sh
exit 0'

# Runs tools/SCRIPT with PACKAGES... already installed; leaves what was asked in $state.
run_command() {
    local script="$1"
    shift
    state="$scratch/state-$script-$#"
    mkdir -p "$state"
    printf '%s\n' "$@" >"$state/installed"
    : >"$state/calls"
    printf '%s\n' "$machine_policy" >"$state/policy-rc.d"
    chmod 755 "$state/policy-rc.d"
    STATE="$state" DORVANE_POLICY_RC_D="$state/policy-rc.d" PATH="$bin:$PATH" \
        bash "$source_dir/tools/$script" >"$state/output" 2>&1
    installed_now="$(grep '^apt-get install' "$state/calls")"
    disabled="$(grep -E '^(systemctl disable|update-rc.d .* disable)' "$state/calls" | tr '\n' ' ')"
}

servers=(vsftpd openssh-server miniupnpd apache2 gnome-keyring)

for script in run.sh package.sh; do
    run_command "$script"
    check "$script installs the build's libraries" has_word "$installed_now" qt6-base-dev
    for server in "${servers[@]}"; do
        check "$script installs no $server" lacks_word "$installed_now" "$server"
    done
    check "$script installs no test fixture" lacks_word "$installed_now" python3-pyftpdlib
    check "$script disables nothing" same_text "$disabled" ""
    check "$script leaves the machine's policy-rc.d" same_text "$(cat "$state/policy-rc.d")" "$machine_policy"
done
check "package.sh installs what makes the package" has_word "$installed_now" dpkg-dev

run_command test.sh
for server in "${servers[@]}" dbus-daemon clang; do
    check "test.sh installs $server" has_word "$installed_now" "$server"
done
check "test.sh installs while policy-rc.d refuses starts" same_text "$(cat "$state/policy-answer")" 101
check "test.sh puts the machine's policy-rc.d back" same_text "$(cat "$state/policy-rc.d")" "$machine_policy"
check "test.sh leaves no copy of it behind" same_text "$(ls "$state" | grep -c dorvane-saved)" 0
for unit in vsftpd.service ssh.service ssh.socket miniupnpd.service apache2.service apache-htcacheclean.service; do
    check "test.sh leaves $unit disabled" has_word "$disabled" "$unit"
done

# The benchmarks' web server (nginx) is installed the same way, and no test server with it.
run_command bench.sh
check "bench.sh installs nginx-light" has_word "$installed_now" nginx-light
for server in "${servers[@]}"; do
    check "bench.sh installs no $server" lacks_word "$installed_now" "$server"
done
check "bench.sh installs while policy-rc.d refuses starts" same_text "$(cat "$state/policy-answer")" 101
check "bench.sh puts the machine's policy-rc.d back" same_text "$(cat "$state/policy-rc.d")" "$machine_policy"
check "bench.sh leaves nginx.service disabled" has_word "$disabled" nginx.service

# A server installed before (the developer's own sshd) stays as it was.
run_command test.sh openssh-server
check "test.sh does not install openssh-server again" lacks_word "$installed_now" openssh-server
check "test.sh leaves the developer's ssh.service" lacks_word "$disabled" ssh.service
check "test.sh still disables the vsftpd it installed" has_word "$disabled" vsftpd.service

# With no server missing, no policy-rc.d is put in place.
mapfile -t everything < <(bash "$source_dir/tools/deps.sh" --list test | grep -vx pkg-config)
run_command test.sh "${everything[@]}"
check "test.sh installs only what is missing" same_text "$installed_now" \
    "apt-get install -y --no-install-recommends pkg-config"
check "test.sh without a server to install asks policy-rc.d nothing new" \
    same_text "$(cat "$state/policy-answer")" 0

finish
