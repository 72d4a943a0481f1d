# The older status pages of a version 6 peer, run by lighttpd's CGI: "?stat_probe_listgroups"
# answers "v6_list.txt", "?stat_probe_<HEX>" answers "v6_<HEX>.txt" (empty when absent).
import os
import sys

here = os.path.dirname(os.path.abspath(os.environ.get("SCRIPT_FILENAME", __file__)))
q = os.environ.get("QUERY_STRING", "")
name = "v6_list.txt" if q == "stat_probe_listgroups" else "v6_%s.txt" % q[len("stat_probe_"):]
text = ""
if q.startswith("stat_probe_") and os.path.exists(os.path.join(here, name)):
    with open(os.path.join(here, name), encoding="utf-8") as f:
        text = f.read()
sys.stdout.write("Content-Type: text/plain\r\n\r\n" + text)
