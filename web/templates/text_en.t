; Alert and message texts in English.

; The subject of an alert message. Reads alert.name.
[alert.subject]
<%encode(get("alert.name"))%>
[/alert.subject]

; The name an alert text gives a deleted record. Reads nothing.
[alert.deleted]
-- Deleted --
[/alert.deleted]

; The display names of the monitor kinds, by type id: kind.<type id>. Read by the alert token
; %monitortype% and the pages that name a kind. Reads nothing.
[kind.0]
Active Directory
[/kind.0]
; The display name of monitor kind 1. Reads nothing.
[kind.1]
DNS (TCP)
[/kind.1]
; The display name of monitor kind 2. Reads nothing.
[kind.2]
DNS (UDP)
[/kind.2]
; The display name of monitor kind 3. Reads nothing.
[kind.3]
Finger
[/kind.3]
; The display name of monitor kind 4. Reads nothing.
[kind.4]
FTP
[/kind.4]
; The display name of monitor kind 5. Reads nothing.
[kind.5]
Gopher
[/kind.5]
; The display name of monitor kind 6. Reads nothing.
[kind.6]
HTML/ASP
[/kind.6]
; The display name of monitor kind 7. Reads nothing.
[kind.7]
HTTP
[/kind.7]
; The display name of monitor kind 8. Reads nothing.
[kind.8]
IMAP4
[/kind.8]
; The display name of monitor kind 9. Reads nothing.
[kind.9]
IRC
[/kind.9]
; The display name of monitor kind 10. Reads nothing.
[kind.10]
Kerberos
[/kind.10]
; The display name of monitor kind 11. Reads nothing.
[kind.11]
LDAP
[/kind.11]
; The display name of monitor kind 12. Reads nothing.
[kind.12]
Network Speed
[/kind.12]
; The display name of monitor kind 13. Reads nothing.
[kind.13]
NNTP
[/kind.13]
; The display name of monitor kind 14. Reads nothing.
[kind.14]
Lotus Notes
[/kind.14]
; The display name of monitor kind 15. Reads nothing.
[kind.15]
NTP
[/kind.15]
; The display name of monitor kind 16. Reads nothing.
[kind.16]
Ping
[/kind.16]
; The display name of monitor kind 17. Reads nothing.
[kind.17]
POP3
[/kind.17]
; The display name of monitor kind 18. Reads nothing.
[kind.18]
DNS User Experience
[/kind.18]
; The display name of monitor kind 19. Reads nothing.
[kind.19]
FTP User Experience
[/kind.19]
; The display name of monitor kind 20. Reads nothing.
[kind.20]
HTTP User Experience
[/kind.20]
; The display name of monitor kind 21. Reads nothing.
[kind.21]
IMAP4 User Experience
[/kind.21]
; The display name of monitor kind 22. Reads nothing.
[kind.22]
Link User Experience
[/kind.22]
; The display name of monitor kind 23. Reads nothing.
[kind.23]
POP3 User Experience
[/kind.23]
; The display name of monitor kind 24. Reads nothing.
[kind.24]
SNMP User Experience
[/kind.24]
; The display name of monitor kind 25. Reads nothing.
[kind.25]
RADIUS
[/kind.25]
; The display name of monitor kind 26. Reads nothing.
[kind.26]
RWhois
[/kind.26]
; The display name of monitor kind 27. Reads nothing.
[kind.27]
HTTPS
[/kind.27]
; The display name of monitor kind 28. Reads nothing.
[kind.28]
SMTP
[/kind.28]
; The display name of monitor kind 29. Reads nothing.
[kind.29]
SNMP
[/kind.29]
; The display name of monitor kind 30. Reads nothing.
[kind.30]
SNPP
[/kind.30]
; The display name of monitor kind 31. Reads nothing.
[kind.31]
Telnet
[/kind.31]
; The display name of monitor kind 32. Reads nothing.
[kind.32]
Whois
[/kind.32]
; The display name of monitor kind 33. Reads nothing.
[kind.33]
Kestrix
[/kind.33]
; The display name of monitor kind 34. Reads nothing.
[kind.34]
SNMP Trap
[/kind.34]
; The display name of monitor kind 35. Reads nothing.
[kind.35]
Memory
[/kind.35]
; The display name of monitor kind 36. Reads nothing.
[kind.36]
CPU
[/kind.36]
; The display name of monitor kind 37. Reads nothing.
[kind.37]
Bandwidth
[/kind.37]
; The display name of monitor kind 38. Reads nothing.
[kind.38]
Battery
[/kind.38]
; The display name of monitor kind 39. Reads nothing.
[kind.39]
Temperature
[/kind.39]
; The display name of monitor kind 40. Reads nothing.
[kind.40]
Humidity
[/kind.40]
; The display name of monitor kind 41. Reads nothing.
[kind.41]
Fan
[/kind.41]
; The display name of monitor kind 42. Reads nothing.
[kind.42]
Printer
[/kind.42]
; The display name of monitor kind 200. Reads nothing.
[kind.200]
Drive Space
[/kind.200]
; The display name of monitor kind 201. Reads nothing.
[kind.201]
Event Log
[/kind.201]
; The display name of monitor kind 202. Reads nothing.
[kind.202]
External Process
[/kind.202]
; The display name of monitor kind 203. Reads nothing.
[kind.203]
File
[/kind.203]
; The display name of monitor kind 206. Reads nothing.
[kind.206]
Service
[/kind.206]
; The display name of monitor kind 207. Reads nothing.
[kind.207]
ADO
[/kind.207]
; The display name of monitor kind 208. Reads nothing.
[kind.208]
ADO User Experience
[/kind.208]
; The display name of monitor kind 209. Reads nothing.
[kind.209]
Exchange Server 2000/2003
[/kind.209]
; The display name of monitor kind 210. Reads nothing.
[kind.210]
SQL Server
[/kind.210]
; The display name of monitor kind 211. Reads nothing.
[kind.211]
MAPI User Experience
[/kind.211]
; The display name of monitor kind 212. Reads nothing.
[kind.212]
File Property
[/kind.212]
; The display name of monitor kind 213. Reads nothing.
[kind.213]
Directory
[/kind.213]
; The display name of monitor kind 214. Reads nothing.
[kind.214]
Exchange Server 2007/2010
[/kind.214]
; The display name of monitor kind 215. Reads nothing.
[kind.215]
Windows Performance Counters
[/kind.215]
; The display name of monitor kind 216. Reads nothing.
[kind.216]
Generic WMI
[/kind.216]
; The display name of monitor kind 217. Reads nothing.
[kind.217]
vSphere
[/kind.217]

; One line on what each monitor kind checks, by type id: kinddesc.<type id>. Read by the choice of
; a new monitor's kind. Reads nothing.
[kinddesc.0]
Opens an LDAP session to the directory service of a domain controller.
[/kinddesc.0]
; What monitor kind 1 checks. Reads nothing.
[kinddesc.1]
Sends a DNS query over TCP and checks that the name server answers.
[/kinddesc.1]
; What monitor kind 2 checks. Reads nothing.
[kinddesc.2]
Sends a DNS query over UDP and checks that the name server answers.
[/kinddesc.2]
; What monitor kind 3 checks. Reads nothing.
[kinddesc.3]
Checks that a Finger server answers on its port.
[/kinddesc.3]
; What monitor kind 4 checks. Reads nothing.
[kinddesc.4]
Connects to an FTP server and checks the reply code of its greeting.
[/kinddesc.4]
; What monitor kind 5 checks. Reads nothing.
[kinddesc.5]
Checks that a Gopher server answers a request.
[/kinddesc.5]
; What monitor kind 6 checks. Reads nothing.
[kinddesc.6]
Fetches a web page by its path and can check the page for a text.
[/kinddesc.6]
; What monitor kind 7 checks. Reads nothing.
[kinddesc.7]
Checks that a web server answers for its home page.
[/kinddesc.7]
; What monitor kind 8 checks. Reads nothing.
[kinddesc.8]
Connects to an IMAP4 mail server and checks its greeting.
[/kinddesc.8]
; What monitor kind 9 checks. Reads nothing.
[kinddesc.9]
Connects to an IRC chat server and checks that it answers.
[/kinddesc.9]
; What monitor kind 10 checks. Reads nothing.
[kinddesc.10]
Sends a Kerberos 5 request and checks that the key distribution center answers.
[/kinddesc.10]
; What monitor kind 11 checks. Reads nothing.
[kinddesc.11]
Opens an LDAP session to a directory server.
[/kinddesc.11]
; What monitor kind 12 checks. Reads nothing.
[kinddesc.12]
Reads a stream from a character generator service and compares the rate with a minimum.
[/kinddesc.12]
; What monitor kind 13 checks. Reads nothing.
[kinddesc.13]
Connects to a news server (NNTP) and checks its greeting.
[/kinddesc.13]
; What monitor kind 14 checks. Reads nothing.
[kinddesc.14]
Checks that a Lotus Notes server accepts connections on its port.
[/kinddesc.14]
; What monitor kind 15 checks. Reads nothing.
[kinddesc.15]
Asks a time server (NTP) for the time and checks that it answers.
[/kinddesc.15]
; What monitor kind 16 checks. Reads nothing.
[kinddesc.16]
Sends ICMP echo requests: is the device up and how fast does it answer?
[/kinddesc.16]
; What monitor kind 17 checks. Reads nothing.
[kinddesc.17]
Connects to a POP3 mail server and checks its greeting.
[/kinddesc.17]
; What monitor kind 18 checks. Reads nothing.
[kinddesc.18]
Resolves a name through your name servers and compares the addresses with the ones you expect.
[/kinddesc.18]
; What monitor kind 19 checks. Reads nothing.
[kinddesc.19]
Logs in to an FTP server, downloads a file and checks its size and checksum.
[/kinddesc.19]
; What monitor kind 20 checks. Reads nothing.
[kinddesc.20]
Downloads a file from a web server and compares its size and checksum with a sample.
[/kinddesc.20]
; What monitor kind 21 checks. Reads nothing.
[kinddesc.21]
Sends a test mail and checks that it arrives in an IMAP4 mailbox.
[/kinddesc.21]
; What monitor kind 22 checks. Reads nothing.
[kinddesc.22]
Downloads a web page and requests every link in it, to find broken links.
[/kinddesc.22]
; What monitor kind 23 checks. Reads nothing.
[kinddesc.23]
Sends a test mail and checks that it arrives in a POP3 mailbox.
[/kinddesc.23]
; What monitor kind 24 checks. Reads nothing.
[kinddesc.24]
Reads one SNMP value (by OID or MIB name) and judges it with your conditions.
[/kinddesc.24]
; What monitor kind 25 checks. Reads nothing.
[kinddesc.25]
Sends an authentication request to a RADIUS server and checks that it answers.
[/kinddesc.25]
; What monitor kind 26 checks. Reads nothing.
[kinddesc.26]
Checks that a referral Whois (RWhois) server answers a query.
[/kinddesc.26]
; What monitor kind 27 checks. Reads nothing.
[kinddesc.27]
Fetches a web page over TLS (HTTPS) and can check the page for a text.
[/kinddesc.27]
; What monitor kind 28 checks. Reads nothing.
[kinddesc.28]
Connects to an SMTP mail server and checks the reply code of its greeting.
[/kinddesc.28]
; What monitor kind 29 checks. Reads nothing.
[kinddesc.29]
Checks that the SNMP agent of a device answers.
[/kinddesc.29]
; What monitor kind 30 checks. Reads nothing.
[kinddesc.30]
Connects to a paging server (SNPP) and checks its reply code.
[/kinddesc.30]
; What monitor kind 31 checks. Reads nothing.
[kinddesc.31]
Is a TCP port open? Connects to the port you name and passes when the connection is accepted.
[/kinddesc.31]
; What monitor kind 32 checks. Reads nothing.
[kinddesc.32]
Checks that a Whois server answers a query.
[/kinddesc.32]
; What monitor kind 33 checks. Reads nothing.
[kinddesc.33]
Watches another Kestrix installation through its web server, and the state of one of its groups.
[/kinddesc.33]
; What monitor kind 34 checks. Reads nothing.
[kinddesc.34]
Receives the SNMP traps a device sends and alerts on the ones you choose.
[/kinddesc.34]
; What monitor kind 35 checks. Reads nothing.
[kinddesc.35]
Measures the free memory of a server against a minimum.
[/kinddesc.35]
; What monitor kind 36 checks. Reads nothing.
[kinddesc.36]
Measures the processor load of a server against a maximum.
[/kinddesc.36]
; What monitor kind 37 checks. Reads nothing.
[kinddesc.37]
Measures the traffic of a network interface against thresholds.
[/kinddesc.37]
; What monitor kind 38 checks. Reads nothing.
[kinddesc.38]
Reads the charge and state of a UPS battery over SNMP.
[/kinddesc.38]
; What monitor kind 39 checks. Reads nothing.
[kinddesc.39]
Reads a temperature sensor over SNMP and checks that it stays in range.
[/kinddesc.39]
; What monitor kind 40 checks. Reads nothing.
[kinddesc.40]
Reads a humidity sensor over SNMP and checks that it stays in range.
[/kinddesc.40]
; What monitor kind 41 checks. Reads nothing.
[kinddesc.41]
Checks that a fan of a server or network device reports a good state over SNMP.
[/kinddesc.41]
; What monitor kind 42 checks. Reads nothing.
[kinddesc.42]
Checks a network printer for errors (paper, toner, jams) over SNMP.
[/kinddesc.42]
; What monitor kind 200 checks. Reads nothing.
[kinddesc.200]
Measures the free space of a disk, volume or share against a minimum.
[/kinddesc.200]
; What monitor kind 201 checks. Reads nothing.
[kinddesc.201]
Watches a Windows event log for new events that match your patterns.
[/kinddesc.201]
; What monitor kind 202 checks. Reads nothing.
[kinddesc.202]
Runs a program on this machine and judges it by its exit code or a value it reports.
[/kinddesc.202]
; What monitor kind 203 checks. Reads nothing.
[kinddesc.203]
Reads what was added to a text file, such as a log, and alerts on lines that match your patterns.
[/kinddesc.203]
; What monitor kind 206 checks. Reads nothing.
[kinddesc.206]
Checks that a service of a server is running.
[/kinddesc.206]
; What monitor kind 207 checks. Reads nothing.
[kinddesc.207]
Opens a database connection (ADO data source) and checks that it succeeds.
[/kinddesc.207]
; What monitor kind 208 checks. Reads nothing.
[kinddesc.208]
Runs a database query and judges the rows it returns.
[/kinddesc.208]
; What monitor kind 209 checks. Reads nothing.
[kinddesc.209]
Samples the performance counters of a Microsoft Exchange 2000/2003 server.
[/kinddesc.209]
; What monitor kind 210 checks. Reads nothing.
[kinddesc.210]
Samples the performance counters of a Microsoft SQL Server.
[/kinddesc.210]
; What monitor kind 211 checks. Reads nothing.
[kinddesc.211]
Sends a test mail through MAPI and checks that it arrives.
[/kinddesc.211]
; What monitor kind 212 checks. Reads nothing.
[kinddesc.212]
Checks the existence, size, age or checksum of a file, and tells you when they change.
[/kinddesc.212]
; What monitor kind 213 checks. Reads nothing.
[kinddesc.213]
Checks the size, file count and newest file of a folder, and tells you when they change.
[/kinddesc.213]
; What monitor kind 214 checks. Reads nothing.
[kinddesc.214]
Samples the performance counters of a Microsoft Exchange 2007/2010 server.
[/kinddesc.214]
; What monitor kind 215 checks. Reads nothing.
[kinddesc.215]
Samples Windows performance counters of a server through WMI.
[/kinddesc.215]
; What monitor kind 216 checks. Reads nothing.
[kinddesc.216]
Reads one property of any WMI class and checks it against your conditions.
[/kinddesc.216]
; What monitor kind 217 checks. Reads nothing.
[kinddesc.217]
Reads one metric of a VMware ESX host through the telemetry agent.
[/kinddesc.217]
