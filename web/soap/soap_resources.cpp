#include "web/soap/soap_resources.h"

#include "web/server/webresource.h"
#include "web/soap/soap_config.h"
#include "web/soap/soap_endpoint.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_status.h"

void soap_resources_push(webresource_chain& chain) {
  chain.push(soap_status_guarded, soap_status_match, nullptr, nullptr);
  chain.push(soap_config_guarded, soap_config_match, nullptr, nullptr);
  chain.push(soap_endpoint_handler, soap_generic_match, nullptr, const_cast<soap_service_desc*>(&soap_status_desc));
  chain.push(soap_endpoint_handler, soap_generic_match, nullptr, const_cast<soap_service_desc*>(&soap_config_desc));
}
