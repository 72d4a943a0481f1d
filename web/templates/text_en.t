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
