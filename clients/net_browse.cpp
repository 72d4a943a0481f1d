#include "clients/net_browse.h"

xml_ptr net_browse_tree(void*, size_t) { return xml_ptr(xml_new()); }
