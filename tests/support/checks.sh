# Checks that count: sourced by the shell tests, which set failures=0 passed=0 first and end
# with their count of failures.
check() { # description, expected status, actual status
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $1: exit status $3, expected $2"
    failures=$((failures + 1))
  fi
}
contains() { # description, file, text
  if grep -qF -- "$3" "$2"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $1: '$3' not in:"; cat "$2"
    failures=$((failures + 1))
  fi
}
lacks() { # description, file, text
  if grep -qF -- "$3" "$2"; then
    echo "FAIL: $1: '$3' in:"; cat "$2"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}
same() { # description, expected, actual
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $1: $3, expected $2"
    failures=$((failures + 1))
  fi
}
