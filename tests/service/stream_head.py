# Reads the head of a streamed wait page with Python's http.client, as a client of the service
# would: argv is port, path, the curl cookie jar of the login and the number of body bytes to read. Prints JSON:
# head (status line and header lines rebuilt from what http.client parsed, blank line included),
# body (the first bytes), date (the Date header), date_again (the Date reformatted by email.utils)
# and date_near (within 2 s of the time around the request).
import email.utils, http.client, json, subprocess, sys, time

port, path, jar, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
cookies = []
for line in open(jar):
    if line.startswith('#HttpOnly_'):
        line = line[len('#HttpOnly_'):]
    elif line.startswith('#') or not line.strip():
        continue
    f = line.rstrip('\n').split('\t')
    if len(f) >= 7:
        cookies.append(f[5] + '=' + f[6])
# The session's cookies are bound to the browser of the login (curl's).
agent = 'curl/' + subprocess.run(['curl', '--version'], capture_output=True, text=True).stdout.split()[1]
c = http.client.HTTPConnection('127.0.0.1', port, timeout=120)
before = time.time()
c.request('GET', path, headers={'Cookie': '; '.join(cookies), 'User-Agent': agent})
r = c.getresponse()
after = time.time()
head = 'HTTP/%s %d %s\r\n' % ('1.0' if r.version == 10 else '1.1', r.status, r.reason)
for k, v in r.msg.raw_items():
    head += '%s: %s\r\n' % (k, v)
head += '\r\n'
body = r.read(count).decode('latin-1')
date = r.getheader('Date') or ''
when = email.utils.parsedate_to_datetime(date) if date else None
print(json.dumps({'head': head, 'body': body, 'date': date,
                  'date_again': email.utils.format_datetime(when, usegmt=True) if when else '',
                  'date_near': bool(when) and before - 2 <= when.timestamp() <= after + 2}))
c.close()
