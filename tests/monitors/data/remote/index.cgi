# The peer's root page; with "redirect.txt" beside it a 302 to the URL it holds.
here="$(dirname "$SCRIPT_FILENAME")"
if [ -f "$here/redirect.txt" ]; then
  printf 'Status: 302 Found\r\nLocation: %s\r\nContent-Type: text/plain\r\n\r\nmoved\n' "$(cat "$here/redirect.txt")"
else
  printf 'Content-Type: text/html\r\n\r\n<html>peer</html>\n'
fi
