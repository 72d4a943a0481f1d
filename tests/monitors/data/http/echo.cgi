# Shows the request headers the probes set.
printf 'Content-Type: text/plain\r\n\r\n'
printf 'host=%s;agent=%s;language=%s;\n' "${HTTP_HOST}" "${HTTP_USER_AGENT}" "${HTTP_ACCEPT_LANGUAGE}"
