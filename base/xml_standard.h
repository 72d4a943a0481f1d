// The XML reader for documents of other writers (SOAP callers), beside the store's own form
// (xml_parse in base/xml.h), which stays as strict as the files it reads.
#pragma once

#include "base/xml.h"

// xml_parse, but taking standard XML as other writers send it: attribute values in either quote,
// CDATA sections (their text as it stands) and the &quot; and &apos; entities. Document type
// declarations are still refused.
xml_obj* xml_parse_standard(const char* text, const char** error_pos = nullptr,
                            const char** error_message = nullptr, sz_ptr* root_name = nullptr);
