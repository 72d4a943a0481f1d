# Answers with the status named by the query ("404") or by a host "status404", with a cookie, and
# for 3xx a Location: "-fox" and "-basic" pick the target, else /page.html. Run by lighttpd's CGI.
q="${QUERY_STRING}"
case "${HTTP_HOST}" in status*) q="${HTTP_HOST#status}" ;; esac
code="${q%%-*}"
[ -n "$code" ] || code=200
target=/page.html
case "$q" in *-fox) target=/fox.txt ;; *-basic) target=/basic/a.txt ;; esac
printf 'Status: %s Test\r\n' "$code"
printf 'Set-Cookie: session=topsecret42; Path=/\r\n'
case "$code" in 3*) printf 'Location: %s\r\n' "$target" ;; esac
printf 'Content-Type: text/plain\r\n\r\n'
printf 'status %s body, long enough to be counted if it were\n' "$code"
