; Named tokens of alert texts (alert text expansion): each part's name is the token as written in
; a text, its text the template that replaces it. Alert texts are plain text, not pages. A part
; marked dblparse=1 evaluates its <$ $> expressions first and the result once more.

; %%: a percent sign. Reads nothing.
[%%]
%
[/%%]

; %year%: the year. Reads the time now.
[%year%]
<%.now.yyyy%>
[/%year%]

; %month%: the month, two digits. Reads the time now.
[%month%]
<%.now.MM%>
[/%month%]

; %monthtext%: the month's name. Reads the time now.
[%monthtext%]
<%.now.MMMM%>
[/%monthtext%]

; %monthtext3%: the month's name, three letters. Reads the time now.
[%monthtext3%]
<%.now.MMM%>
[/%monthtext3%]

; %day%: the day of the month. Reads the time now.
[%day%]
<%.now.dd%>
[/%day%]

; %week%: the week of the year. Reads the time now.
[%week%]
<%.now.week%>
[/%week%]

; %weekdaytext%: the weekday's name. Reads the time now.
[%weekdaytext%]
<%.now.dddd%>
[/%weekdaytext%]

; %weekdaytext3%: the weekday's name, three letters. Reads the time now.
[%weekdaytext3%]
<%.now.ddd%>
[/%weekdaytext3%]

; %hour%: the hour. Reads the time now.
[%hour%]
<%.now.HH%>
[/%hour%]

; %minute%: the minute. Reads the time now.
[%minute%]
<%.now.mm%>
[/%minute%]

; %date%: the date. Reads the time now.
[%date%]
<%.now.d%>
[/%date%]

; %time%: the time. Reads the time now.
[%time%]
<%.now.T%>
[/%time%]

; %rfc822date%: the time now as a mail's Date line writes it. Reads the time now.
[%rfc822date%]
<%rfc822date()%>
[/%rfc822date%]

; %monitorname%: the monitor's name. Reads the alerting monitor.
[%monitorname%]
<%.mon.nv/ui/name%>
[/%monitorname%]

; %monitortype%: the monitor's kind by its display name (text_en.kind.<type id>). Reads the alerting monitor.
[%monitortype% dblparse=1]
<%text_en.kind.<$.mon.typeid$>%>
[/%monitortype%]

; %monitorid%: the monitor's id. Reads the alerting monitor.
[%monitorid%]
<%.mon.id%>
[/%monitorid%]

; %monitoraddr%: what the monitor tests: address, port and path, or its instance. Reads the alerting monitor.
[%monitoraddr%]
<%.mon.addrdesc%>
[/%monitoraddr%]

; %monitorstatus%: the result text of the monitor's last test. Reads the alerting monitor.
[%monitorstatus%]
<%.mon.status%>
[/%monitorstatus%]

; %monitorstate%: the monitor's state (up, warn, down, lost ...). Reads the alerting monitor.
[%monitorstate%]
<%.mon.schedule%>
[/%monitorstate%]

; %monitorlastrun%: the time of the monitor's last test. Reads the alerting monitor.
[%monitorlastrun%]
<%date("{year}-{02month}-{02day} {02hour}:{02min}:{02sec}",.mon.lastrun)%>
[/%monitorlastrun%]

; %monitordownlength%: how long the monitor has been down (for a recovery: was down). Reads the alerting monitor and, for a recovery, its state before.
[%monitordownlength%]
<%switch(.recover,"true",scale("{days} d {hours} h {mins} min {secs} s",math("$.now - $.old.fail_utc")),scale("{days} d {hours} h {mins} min {secs} s",.mon.duration))%>
[/%monitordownlength%]

; %monitoravail%: the monitor's availability in percent, two decimals (n/a without statistics). Reads the alerting monitor.
[%monitoravail%]
<%.mon.avail%>
[/%monitoravail%]

; %monitorfailures%: the consecutive failures (for a recovery: before it). Reads the alerting monitor and its state before.
[%monitorfailures%]
<%switch(.recover,"true",.old.failures,.mon.failures)%>
[/%monitorfailures%]

; %failures%: the same as %monitorfailures%. Reads the alerting monitor and its state before.
[%failures%]
<%switch(.recover,"true",.old.failures,.mon.failures)%>
[/%failures%]

; %monitorcriticals%: the failures not explained by a failed dependency (for a recovery: before it). Reads the alerting monitor and its state before.
[%monitorcriticals%]
<%switch(.recover,"true",.old.critfailures,.mon.critfailures)%>
[/%monitorcriticals%]

; %monitorcritstoalert%: the critical failures it takes to send an alert. Reads the alerting monitor.
[%monitorcritstoalert%]
<%.mon.notifyfailures%>
[/%monitorcritstoalert%]

; %monitoralertssent%: the alerts sent for this failure, this one included (for a recovery: those sent while the monitor was down). Reads the alerting monitor.
[%monitoralertssent%]
<%switch(.recover,"true",.old.alertssent,math("$.mon.alertssent + 1"))%>
[/%monitoralertssent%]

; %monitoralertno%: the number of this alert for the failure. Reads the alerting monitor.
[%monitoralertno%]
<%math("$.mon.alertssent + 1")%>
[/%monitoralertno%]

; %monitoralertmax%: the most alerts the monitor sends for one failure. Reads the alerting monitor.
[%monitoralertmax%]
<%.mon.maxalerts%>
[/%monitoralertmax%]

; %devicename%: the name of the device that holds the monitor. Reads the alerting monitor's device.
[%devicename%]
<%.mon.parent.nv/ui/name%>
[/%devicename%]

; %deviceaddr%: the address of the device that holds the monitor. Reads the alerting monitor's device.
[%deviceaddr%]
<%.mon.parent.props/ip%>
[/%deviceaddr%]

; %alertname%: the alert action's name. Reads the alert action.
[%alertname%]
<%.alert.nv/ui/name%>
[/%alertname%]

; %profilename%: the name of the alert profile that runs the action. Reads the alert profile.
[%profilename%]
<%.prof.nv/ui/name%>
[/%profilename%]

; %emailto%: the action's mail recipients, separated by commas. Reads the alert action.
[%emailto%]
<%get("alert.emailto")%>
[/%emailto%]

; %emailfrom%: the action's mail sender. Reads the alert action.
[%emailfrom%]
<%.alert.nv/emailfrom%>
[/%emailfrom%]

; %recover%: "true" in a recovery message, "false" in a failure message. Reads the alert.
[%recover%]
<%.recover%>
[/%recover%]

; %processuptime%: how long the service has been running. Reads the service process.
[%processuptime%]
<%switch(.res_runtime,"n/a","n/a",scale("{days} d {hours} h {mins} min {secs} s",.res_runtime))%>
[/%processuptime%]

; %processcpu%: the service's processor use over its run, in percent. Reads the service process.
[%processcpu%]
<%switch(.res_runavg,"n/a","n/a",join(.res_runavg,"%"))%>
[/%processcpu%]

; %kxdriveavail%: the space free on the drive of the installation. Reads this computer.
[%kxdriveavail%]
<%scale("{.02gb} GB",.res_instdrive,"bytes")%>
[/%kxdriveavail%]

; %sysmemavail%: the physical memory available. Reads this computer.
[%sysmemavail%]
<%switch(.res_memphys_avail,"n/a","n/a",scale("{mb} MB",.res_memphys_avail,"bytes"))%>
[/%sysmemavail%]

; %sysswapavail%: the swap space available. Reads this computer.
[%sysswapavail%]
<%switch(.res_memswap_avail,"n/a","n/a",scale("{mb} MB",.res_memswap_avail,"bytes"))%>
[/%sysswapavail%]
