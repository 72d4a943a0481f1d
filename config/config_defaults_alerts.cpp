// Defaults of new alert actions (type ids 1000000 to 1999999): every weekday fully available, the
// kind's settings, on which failures it fires, and the message templates of the three transitions.
#include <string>

#include "config/config_defaults_internal.h"

namespace {

const char* const UP = "%monitorname% [%monitortype%] on device [%devicename%] is back up";
const char* const DOWN = "%monitorname% [%monitortype%] on device [%devicename%] is down";
const char* const INFO = "%monitorname% [%monitortype%] on device [%devicename%] has new information";
const char* const INFO_TEXT = "%monitorname% [%monitortype%] on device [%devicename%] has new information:\r\n%generatedcontent%";
const char* const GEN = "%generatedcontent%";
const char* const MAIL_UP = "%monitoraddr%\r\n%monitoralertssent% previous alerts sent\r\ncritical failures: %monitorcriticals%\r\n";
const char* const MAIL_DOWN =
    "%monitoraddr%\r\nstatus: %monitorstatus%\r\nalert: %monitoralertssent% from a maximum of %monitoralertmax%\r\n"
    "critical failures: %monitorcriticals%\r\n";
const char* const LOG_UP = "%date% %time% - %monitorname% [%monitortype%] on device [%devicename%] is back up";
const char* const LOG_DOWN = "%date% %time% - %monitorname% [%monitortype%] on device [%devicename%] is down";
const char* const LOG_INFO = "%date% %time% - %generatedcontent%";
const char* const PAGE_UP = "777";
const char* const PAGE_DOWN = "911";

// The closing block of the custom mail templates.
#define KX_VITALS                                         \
  "Kestrix System Vitals:\r\n"                            \
  "----------------------------\r\n"                      \
  "- Kestrix has been running for: %processuptime%\r\n"   \
  "- Kestrix total cpu usage: %processcpu%\r\n"           \
  "- Kestrix drive space available: %kxdriveavail%\r\n"  \
  "- Physical memory available: %sysmemavail%\r\n"        \
  "- Commit charge memory: %sysswapavail%"

const char* const CUSTOM_DOWN =
    "to: %emailto%\r\n"
    "from: %emailfrom%\r\n"
    "date: %rfc822date%\r\n"
    "subject: %monitorname% [%monitortype%] on device [%devicename%] is down\r\n"
    "\r\n"
    "Alert %monitoralertno%: the last test (%monitorlastrun%) reported the following status:\r\n"
    "%monitorstatus%\r\n"
    "\r\n"
    "This monitor:\r\n"
    "----------------------------\r\n"
    "- has been down for %monitordownlength%\r\n"
    "- has an availability rating of: %monitoravail%%\r\n"
    "- has experienced %monitorfailures% consecutive failures\r\n"
    "- has experienced %monitorcriticals% failures unrelated to specified dependencies\r\n"
    "- requires %monitorcritstoalert% of these critical failures to trigger an alert\r\n"
    "- will trigger a maximum of %monitoralertmax% alerts\r\n"
    "\r\n" KX_VITALS;

const char* const CUSTOM_UP =
    "to: %emailto%\r\n"
    "from: %emailfrom%\r\n"
    "date: %rfc822date%\r\n"
    "subject: %monitorname% [%monitortype%] on device [%devicename%] is back up\r\n"
    "\r\n"
    "%monitoralertssent% Alerts were sent during the downtime.\r\n"
    "\r\n"
    "This monitor:\r\n"
    "----------------------------\r\n"
    "- was down for %monitordownlength%\r\n"
    "- has an availability rating of: %monitoravail%%\r\n"
    "- experienced %monitorfailures% consecutive failures\r\n"
    "- experienced %monitorcriticals% failures unrelated to specified dependencies\r\n"
    "\r\n" KX_VITALS;

#undef KX_VITALS

const char* const CUSTOM_INFO =
    "to: %emailto%\r\n"
    "from: %emailfrom%\r\n"
    "date: %rfc822date%\r\n"
    "subject: %monitorname% [%monitortype%] on device [%devicename%] has new information\r\n"
    "\r\n"
    "%generatedcontent%";

void modem_settings(xml_obj* nv) {
  defaults_write(nv, {{"comm/initstring", "ATE0Q0V1X3F1&C1&D2"}, {"comm/highspeed", "true"}, {"usetapi", "false"},
             {"dialtries", "3"}, {"dialdelay", "15"}});
}

void sender(xml_obj* nv, const defaults_settings& s) {
  const std::string from = s.get("emailfrom");
  if (!from.empty()) defaults_set(nv, "emailfrom", from);
}

}  // namespace

void apply_alert_defaults(uint32_t type_id, xml_obj* tree, const defaults_settings& s) {
  static const char* const weekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  xml_obj* nv = xml_make_path(tree, "nv");
  switch (type_id) {
    case 1000000:  // email
      defaults_write(nv, {{"sendto", "true"}, {"sendfrom", "true"}, {"senddate", "true"}, {"sendsubject", "true"}, {"sendbody", "true"}});
      sender(nv, s);
      break;
    case 1000002:  // sms/tap numeric
    case 1000003:  // sms/tap text
    case 1000008:  // sms/ucp text
    case 1000009:  // sms/ucp numeric
      modem_settings(nv);
      break;
    case 1000004:  // beeper
      defaults_write(nv, {{"usetapi", "false"}, {"inputdelay", "7"}, {"dialtries", "3"}, {"dialdelay", "15"}});
      break;
    case 1000007:  // snmp trap
      defaults_set(nv, "community", s.get_or("defaults/monitors/community", "public"));
      defaults_write(nv, {{"fromaddr", "10.0.0.1"}, {"port", "162"}});
      break;
    case 1000011:  // custom email
      sender(nv, s);
      break;
    case 1000012:  // autoreport
      defaults_set(nv, "width", "800");
      sender(nv, s);
      break;
    case 1000013:  // sms/gsm text
      defaults_write(nv, {{"dialtries", "3"}, {"dialdelay", "15"}});
      break;
    default:
      break;
  }

  const std::string all_day(96, '1');
  xml_obj* availability = xml_make_path(tree, "availability");
  for (const char* day : weekdays) defaults_set(availability, day, all_day);

  xml_obj* good = xml_make_path(tree, "content/good");
  xml_obj* bad = xml_make_path(tree, "content/bad");
  xml_obj* info = xml_make_path(tree, "content/info");
  const char* alertmap = "1-";
  switch (type_id) {
    case 1000000:  // email
      defaults_write(good, {{"enabled", "true"}, {"subject", UP}, {"text", MAIL_UP}});
      defaults_write(bad, {{"enabled", "true"}, {"subject", DOWN}, {"text", MAIL_DOWN}});
      defaults_write(info, {{"enabled", "true"}, {"subject", INFO}, {"text", GEN}});
      break;
    case 1000001:  // broadcast
      defaults_write(good, {{"enabled", "true"}, {"text", UP}});
      defaults_write(bad, {{"enabled", "true"}, {"text", DOWN}});
      defaults_write(info, {{"enabled", "true"}, {"text", INFO_TEXT}});
      break;
    case 1000002:  // sms/tap numeric
    case 1000009:  // sms/ucp numeric
    case 1000004:  // beeper
      defaults_write(good, {{"enabled", "true"}, {"text", PAGE_UP}});
      defaults_write(bad, {{"enabled", "true"}, {"text", PAGE_DOWN}});
      break;
    case 1000003:  // sms/tap text
    case 1000008:  // sms/ucp text
    case 1000013:  // sms/gsm text
      defaults_write(good, {{"enabled", "true"}, {"text", UP}});
      defaults_write(bad, {{"enabled", "true"}, {"text", DOWN}});
      defaults_write(info, {{"enabled", "false"}, {"text", INFO_TEXT}});
      break;
    case 1000005:  // log: event
      defaults_write(good, {{"eventtype", "3"}, {"enabled", "true"}, {"text", UP}});
      defaults_write(bad, {{"eventtype", "1"}, {"enabled", "true"}, {"text", DOWN}});
      defaults_write(info, {{"enabled", "false"}, {"text", INFO_TEXT}});
      break;
    case 1000006:  // log: text
      defaults_write(good, {{"enabled", "true"}, {"text", LOG_UP}});
      defaults_write(bad, {{"enabled", "true"}, {"text", LOG_DOWN}});
      defaults_write(info, {{"enabled", "true"}, {"text", LOG_INFO}});
      break;
    case 1000007: {  // snmp trap: generic 3 link up, 2 link down, 0 cold start
      const defaults_value oids[] = {{"varoid", "1.3.6.1.2.1.1.0"}, {"fromoid", "1.3.6.1.4.1.311.1.1.3.1.1"}, {"specific", "0"}};
      defaults_write(good, {{"enabled", "true"}, {"kind", "3"}, {"text", UP}, oids[0], oids[1], oids[2]});
      defaults_write(bad, {{"kind", "2"}, {"enabled", "true"}, {"text", DOWN}, oids[0], oids[1], oids[2]});
      defaults_write(info, {{"kind", "0"}, {"enabled", "false"}, {"text", GEN}, oids[0], oids[1], oids[2]});
      break;
    }
    case 1000010:  // external process
      defaults_write(good, {{"enabled", "false"}, {"text", ""}});
      defaults_write(bad, {{"enabled", "true"}, {"text", ""}});
      break;
    case 1000011:  // custom email
      defaults_write(good, {{"enabled", "true"}, {"text", CUSTOM_UP}});
      defaults_write(bad, {{"enabled", "true"}, {"text", CUSTOM_DOWN}});
      defaults_write(info, {{"enabled", "true"}, {"text", CUSTOM_INFO}});
      break;
    case 1000012:  // autoreport
      defaults_write(good, {{"enabled", "true"}, {"text", UP}});
      defaults_write(bad, {{"enabled", "true"}, {"text", DOWN}});
      break;
    case 1999998:  // restart service: the second and fourth consecutive failure
      defaults_set(bad, "enabled", "true");
      alertmap = "2,4";
      break;
    case 1999999:  // reboot server: the sixth
      defaults_set(bad, "enabled", "true");
      alertmap = "6";
      break;
    default:  // a kind without defaults of its own: no alert map
      return;
  }
  defaults_set(tree, "alertmap", alertmap);
}
