# The SOAP status service of a scripted peer, run by lighttpd's CGI. Every request is checked as
# the peer's own service would read it; a request that breaks a rule gets "400" with the reason.
# Answers come from files beside the script: "groups.xml" (content of GetGroupsResult),
# "group_<id>.xml" (content of "info"; absent: the group does not exist), "reply.xml" (sent as it is).
import os
import sys
import xml.etree.ElementTree as ET

NS = "http://kestrix.invalid/soap/"
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
HEAD = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
        'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>')
TAIL = '</soap:Body></soap:Envelope>'
here = os.path.dirname(os.path.abspath(os.environ.get("SCRIPT_FILENAME", __file__)))


def answer(status, body, ctype="text/xml; charset=utf-8"):
    sys.stdout.write("Status: %s\r\nContent-Type: %s\r\n\r\n%s" % (status, ctype, body))
    sys.exit(0)


def refuse(reason):
    sys.stderr.write("status.asmx refused: %s\n" % reason)
    answer("400 Bad Request", reason + "\n", "text/plain")


def read(name):
    path = os.path.join(here, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


if os.environ.get("REQUEST_METHOD") != "POST":
    refuse("method " + str(os.environ.get("REQUEST_METHOD")))
if os.environ.get("CONTENT_TYPE") != "text/xml":
    refuse("content type " + str(os.environ.get("CONTENT_TYPE")))
length = int(os.environ.get("CONTENT_LENGTH") or 0)
body = sys.stdin.buffer.read(length).decode("utf-8")
if "\n" in body or "\r" in body or not body.startswith(HEAD) or not body.endswith(TAIL):
    refuse("envelope not one line of the expected form: " + body)
inner = body[len(HEAD):-len(TAIL)]
try:
    root = ET.fromstring(body)
except ET.ParseError as e:
    refuse("parse error %s" % e)
if root.tag != "{%s}Envelope" % ENV:
    refuse("root " + root.tag)
bodies = list(root)
if len(bodies) != 1 or bodies[0].tag != "{%s}Body" % ENV or len(list(bodies[0])) != 1:
    refuse("body")
op = list(bodies[0])[0]
if not op.tag.startswith("{%s}" % NS):
    refuse("operation namespace " + op.tag)
name = op.tag[len(NS) + 2:]
action = os.environ.get("HTTP_SOAPACTION")
if action != '"%s%s"' % (NS, name):
    refuse("SOAPAction %r for %s" % (action, name))

reply = read("reply.xml")
if reply is not None:
    answer("200 OK", reply)
head = HEAD + '<%sResponse xmlns="%s">' % (name, NS)
tail = '</%sResponse>' % name + TAIL
if name == "GetGroups":
    if inner != '<GetGroups xmlns="%s" />' % NS:
        refuse("GetGroups element " + inner)
    answer("200 OK", head + "<GetGroupsResult>" + (read("groups.xml") or "") + "</GetGroupsResult>" + tail)
if name == "GetGroup":
    ids = list(op)
    if len(ids) != 1 or ids[0].tag != "{%s}id" % NS or inner != '<GetGroup xmlns="%s"><id>%s</id></GetGroup>' % (NS, ids[0].text):
        refuse("GetGroup element " + inner)
    info = read("group_%s.xml" % ids[0].text)
    if info is None:
        answer("200 OK", head + "<GetGroupResult>false</GetGroupResult>" + tail)
    answer("200 OK", head + "<GetGroupResult>true</GetGroupResult><info>" + info + "</info>" + tail)
refuse("unknown operation " + name)
