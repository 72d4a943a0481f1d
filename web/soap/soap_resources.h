// The four SOAP resources of the web server's chain, in their order: the status service's actions,
// the configuration service's actions, then the generic endpoints of the status and of the
// configuration path (which take what the action resources did not match).
#pragma once

class webresource_chain;

void soap_resources_push(webresource_chain& chain);
