// The layouts of the built-in (system) report templates: a one-chart report of a device, a group or
// the whole system for one statistic, recognised by the template tree's "systype" and "syshandle".
// Applied as the defaults of a new template of the built-in kind (type 3899959).
// A plain function on a tree the caller owns (under the configuration lock when it is a record's).
// Owned by the web interface's report pages; kept here because the record defaults apply them.
#pragma once

struct xml_obj;

// When "systype" and "syshandle" (without case; "" when missing) name a system template, writes its
// layout: "acl" and "acmode" when missing, a fresh "Today" time span (in the machine's zone), one
// data source, the header, chart and footer cells, and "nv/ui/iconurl", "nv/ui/comment" and "width"
// where they are missing; answers true. Otherwise leaves the tree as it was and answers false.
bool report_template_defaults(xml_obj* tree);
