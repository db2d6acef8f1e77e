# The package tests' checks, sourced after failures=0 (and check_prefix, put before each
# verdict, when wanted).
check() { # check WHAT COMMAND...: runs COMMAND, counts a failure
  local what=$1
  shift
  if "$@"; then
    echo "${check_prefix:-}ok   $what"
  else
    echo "${check_prefix:-}FAIL $what" >&2
    failures=$((failures + 1))
  fi
}
equals() { [[ $1 == "$2" ]] || { echo "  got \"$1\", expected \"$2\"" >&2; return 1; }; }
differs() { [[ $1 != "$2" ]] || { echo "  got \"$1\"" >&2; return 1; }; }
