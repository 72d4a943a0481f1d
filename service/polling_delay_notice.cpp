/*
 * Builds and mails the polling-delay notice from a private copy of the server settings. The thread
 * entry wraps the mail step, which clones the settings under the config lock, releases it, then
 * reads names and recipients from the clone while composing the message. Nothing is remembered
 * between calls, so sending it once is up to the caller.
 */
#include "service/polling_delay_notice.h"

#include "base/logger.h"
#include "base/strutil.h"
#include "config/config_lock.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "service/service_notices.h"

std::string polling_delay_subject() {
  static const char utf8[] = "Kestrix System \xE2\x80\x93 Performance Issue Detected";
  // The size less one keeps the literal's closing NUL out of the encoded subject.
  sz_ptr b64 = base64_encode(utf8, ptrdiff_t(sizeof utf8 - 1));
  return std::string("=?UTF-8?B?") + (b64 ? b64.get() : "") + "?=";
}

std::string polling_delay_text(const std::string& instance) {
  return "The Kestrix system (" + instance +
         ") has detected a delay in polling, which may occur in Kestrix systems configured with more than 5000 "
         "monitors. Delays in polling may cause gaps in reports and timing issues with alerts. To keep polling on "
         "time, reduce the number of monitors of this instance or move some of them to a further Kestrix instance.";
}

void exceeded_monitors_mail() {
  xml_ptr tree;
  {
    config_lock_guard guard("polling delay");
    const bool locked = guard.lock_read();
    // Settings without a tree give an empty one, so the defaults below apply; without a settings
    // object the tree stays null and no mail is attempted.
    if (config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID))
      tree.reset(site->tree() ? xml_clone(site->tree()) : xml_new());
    if (locked) guard.unlock();
  }
  if (!tree) return;
  const char* name = xml_get_text(tree.get(), "nv/ui/name", "");
  const char* from = xml_get_text(tree.get(), "emailfrom", "");
  // Points into the clone, so the tree must outlive the mail call.
  const xml_obj* sendmail = xml_find_path(tree.get(), "load/sendmail", nullptr, nullptr, false);
  service_notice_mail(sendmail, service_notice_sender(tree.get()), polling_delay_subject(),
                      polling_delay_text(*name ? name : "unspecified instance"), 300, 600, 0, *from ? from : nullptr);
}

void exceeded_mail_thread() {
  try {
    exceeded_monitors_mail();
  } catch (...) {
    service_logger()->warn("Exception in polling delay notification thread");
    service_logger()->flush();
  }
}
