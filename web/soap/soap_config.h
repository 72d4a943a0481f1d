// The SOAP configuration service "kx7Config" at "/soap/config.asmx": add, edit, delete, view and
// list monitors, containers, alerts, alert profiles, maintenance windows and reports, and change
// their member lists. Every call needs a Digest login of a user who is no guest; the envelope's
// parameters are read before the caller's right is checked: the rights the area's page doing the
// same needs (list, add, edit, delete), the view right to view one record. An add or
// edit that is refused or whose record file cannot be written answers a SOAP fault envelope whose
// faultstring says why (soap:Client for a refusal, soap:Server for a write error) and is logged.
#pragma once

#include "base/xml.h"

class wsTcp;
class MemQ;

// The quoted SOAPAction values in table order.
const char* const* soap_config_actions();
bool soap_config_match(const xml_obj* request, void* context);
bool soap_config_dispatch(xml_obj* request, wsTcp& c, bool keep_alive, MemQ& body);
// The resource handler: the dispatch inside the crash guard "soapconfig".
bool soap_config_guarded(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
