#include "reporting/data/statistic_kinds.h"

#include <string_view>

#include <strings.h>

namespace {
constexpr uint32_t thold(uint32_t number) { return number << 16 | 0x000b; }
}  // namespace

const dataspec_row dataspec_table[dataspec_row_count] = {
    {"rtt", "Response Time", nullptr, nullptr, 0, 0x20003, nullptr},
    {"avail", "Availability", nullptr, nullptr, 0, 0x10001, nullptr},
    {"uptime", "Uptime", "avail", nullptr, 3, 0, nullptr},
    {"downtime", "Downtime", "avail", nullptr, 6, 0, nullptr},
    {"unavail", "Unavailability", "avail", nullptr, 11, 0, nullptr},
    {"driveavail", "Free Drive Space", nullptr, nullptr, 0, 0x30007, nullptr},
    {"driveavail_p", "Free Drive Space", nullptr, nullptr, 0, 0x190001, nullptr},
    {"driveused_p", "Used Drive Space", "driveavail_p", nullptr, 2, 0, nullptr},
    {"driveused", "Used Drive Space", "driveavail", "driveavail_p", 8, 0, nullptr},
    {"drivesize", "Drive Size", "driveavail", "driveavail_p", 7, 0, nullptr},
    {"memavail", "Free Memory", nullptr, nullptr, 0, 0x30007, nullptr},
    {"memavail_p", "Free Memory", nullptr, nullptr, 0, 0x40001, nullptr},
    {"memused_p", "Used Memory", "memavail_p", nullptr, 2, 0, nullptr},
    {"memused", "Used Memory", "memavail", "memavail_p", 8, 0, nullptr},
    {"memsize", "Memory Size", "memavail", "memavail_p", 7, 0, nullptr},
    {"cpuload", "CPU Usage", nullptr, nullptr, 0, 0x80001, nullptr},
    {"cpunoload", "CPU Non-Usage", "cpuload", nullptr, 2, 0, nullptr},
    {"bw_in", "Traffic In", nullptr, nullptr, 0, 0xc0007, "bandwidth"},
    {"bw_out", "Traffic Out", nullptr, nullptr, 0, 0xb0007, "bandwidth"},
    {"bw_ttl", "Traffic In & Out", "bw_in", "bw_out", 1, 0, "bandwidth"},
    {"bw_in_agg", "Traffic In (Volume)", "bw_in", nullptr, 9, 0, nullptr},
    {"bw_out_agg", "Traffic Out (Volume)", "bw_out", nullptr, 9, 0, nullptr},
    {"bw_ttl_agg", "Traffic In & Out (Volume)", "bw_in", "bw_out", 10, 0, nullptr},
    {"xfer_speed", "Transfer Speed", nullptr, nullptr, 0, 0x150002, "bandwidth"},
    {"filesize", "File Size", nullptr, nullptr, 0, 0x180007, nullptr},
    {"snmp_generic", "SNMP Value", nullptr, nullptr, 0, 0xe000b, nullptr},
    {"snmp_delta", "SNMP Delta", nullptr, nullptr, 0, 0x17000b, nullptr},
    {"dbrows", "Database Rows", nullptr, nullptr, 0, 0x11000b, nullptr},
    {"bat_p", "Battery Capacity", nullptr, nullptr, 0, 0xa0001, nullptr},
    {"telnet", "Telnet Result Code", nullptr, nullptr, 0, 0x140001, nullptr},
    {"humidity", "Humidity", nullptr, nullptr, 0, 0x220001, nullptr},
    {"temp", "Temperature", nullptr, nullptr, 0, 0x210804, "temp"},
    {"thold_diskreads", "Disk Read Bytes per Second", nullptr, nullptr, 0, thold(35), nullptr},
    {"thold_diskwrites", "Disk Write Bytes per Second", nullptr, nullptr, 0, thold(36), nullptr},
    {"thold_pagereads", "Pages per Second", nullptr, nullptr, 0, thold(37), nullptr},
    {"thold_pagewrites", "Page File Percentage Used", nullptr, nullptr, 0, thold(38), nullptr},
    {"thold_procq", "Process Queue Length", nullptr, nullptr, 0, thold(42), nullptr},
    {"thold_conswitch", "Context Switches", nullptr, nullptr, 0, thold(39), nullptr},
    {"thold_numprocess", "Number of Processes", nullptr, nullptr, 0, thold(41), nullptr},
    {"thold_sql_memory", "SQL - Minimum SQL Memory (kb)", nullptr, nullptr, 0, thold(43), nullptr},
    {"thold_sql_cachehit", "SQL - Cache Hit Ratio Percentage", nullptr, nullptr, 0, thold(44), nullptr},
    {"thold_sql_pagereads", "SQL - SQL Page Reads per Second", nullptr, nullptr, 0, thold(46), nullptr},
    {"thold_sql_pagewrites", "SQL - SQL Page Writes per Second", nullptr, nullptr, 0, thold(47), nullptr},
    {"thold_sql_lazywrites", "SQL - Lazy Writes per second", nullptr, nullptr, 0, thold(48), nullptr},
    {"thold_sql_pagelife", "SQL - Page Life Expectancy (s)", nullptr, nullptr, 0, thold(49), nullptr},
    {"thold_sql_lockwaits", "SQL - Lock Waits per Second", nullptr, nullptr, 0, thold(50), nullptr},
    {"thold_sql_locktime", "SQL - Average Lock Wait (ms)", nullptr, nullptr, 0, thold(51), nullptr},
    {"thold_sql_usercon", "SQL - User Connections", nullptr, nullptr, 0, thold(52), nullptr},
    {"thold_sql_logins", "SQL - Logins per Second", nullptr, nullptr, 0, thold(53), nullptr},
    {"thold_sndqmailbox", "Exchange 2000/2003 - Mailbox Send Queue", nullptr, nullptr, 0, thold(54), nullptr},
    {"thold_rcvqmailbox", "Exchange 2000/2003 - Mailbox Receive Queue", nullptr, nullptr, 0, thold(55), nullptr},
    {"thold_sndqpublic", "Exchange 2000/2003 - Public Send Queue", nullptr, nullptr, 0, thold(56), nullptr},
    {"thold_rcvqpublic", "Exchange 2000/2003 - Public Receive Queue", nullptr, nullptr, 0, thold(57), nullptr},
    {"thold_lclqsmtp", "Exchange 2000/2003 - SMTP Local Queue", nullptr, nullptr, 0, thold(58), nullptr},
    {"thold_rmtqsmtp", "Exchange 2000/2003 - SMTP Remote Queue", nullptr, nullptr, 0, thold(59), nullptr},
    {"thold_catqsmtp", "Exchange 2000/2003 - SMTP Categorizer Queue", nullptr, nullptr, 0, thold(60), nullptr},
    {"thold_rpc", "Exchange - RPC Connections", nullptr, nullptr, 0, thold(61), nullptr},
    {"thold_avgrpclatency", "Exchange - Average RPC Latency (ms)", nullptr, nullptr, 0, thold(62), nullptr},
    {"thold_aggrdelivql", "Exchange 2007/2010 - Aggregate Delivery Queue Length (AllQueues)", nullptr, nullptr, 0,
     thold(63), nullptr},
    {"thold_activeremdelivql", "Exchange 2007/2010 - Active Remote Delivery Queue Length", nullptr, nullptr, 0,
     thold(64), nullptr},
    {"thold_activembxdelivql", "Exchange 2007/2010 - Active Mailbox Delivery Queue Length", nullptr, nullptr, 0,
     thold(65), nullptr},
    {"thold_submissionql", "Exchange 2007/2010 - Submission Queue Length", nullptr, nullptr, 0, thold(66), nullptr},
    {"thold_activenonsmtpdelivql", "Exchange 2007/2010 - Active NonSmtp Delivery Queue Length", nullptr, nullptr, 0,
     thold(67), nullptr},
    {"thold_retrymbxdelivql", "Exchange 2007/2010 - Retry Mailbox Delivery Queue Length", nullptr, nullptr, 0,
     thold(68), nullptr},
    {"thold_retrynonsmtpdelivql", "Exchange 2007/2010 - Retry NonSmtp Delivery Queue Length", nullptr, nullptr, 0,
     thold(69), nullptr},
    {"thold_retryremdelivql", "Exchange 2007/2010 - Retry Remote Delivery Queue Length", nullptr, nullptr, 0,
     thold(70), nullptr},
    {"thold_unreachableql", "Exchange 2007/2010 - Unreachable Queue Length", nullptr, nullptr, 0, thold(71), nullptr},
    {"thold_poisonql", "Exchange 2007/2010 - Poison Queue Length", nullptr, nullptr, 0, thold(72), nullptr},
    {"thold_messagesqfs", "Exchange 2007/2010 - Messages Queued For Submission", nullptr, nullptr, 0, thold(73),
     nullptr},
    {"thold_pubmessagesqfs", "Exchange 2007/2010 - Public: Messages Queued For Submission", nullptr, nullptr, 0,
     thold(74), nullptr},
    {"thold_replrcvqsize", "Exchange 2007/2010 - Replication Receive Queue Size", nullptr, nullptr, 0, thold(75),
     nullptr},
    {"adocont", "ADO - Saved 1-st Row Value", nullptr, nullptr, 0, thold(76), nullptr},
};

int dataspec_find(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < dataspec_row_count; ++i)
    if (strcasecmp(dataspec_table[i].name, name) == 0) return i;
  return -1;
}

bool dataspec_fits_monitor_type(int kind, uint32_t type_id) {
  if (kind < 0 || kind >= dataspec_row_count || type_id == 0) return true;
  const std::string_view name = dataspec_table[kind].name;
  if (name.starts_with("mem")) return type_id == 35;     // memory
  if (name.starts_with("drive")) return type_id == 200;  // drive / mount
  return true;
}
