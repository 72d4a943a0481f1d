// The one place that fills the resource chain, in its fixed order, and seals it.
#pragma once

class webresource_chain;

// Pushes the resources in their order (those of later subsystems join in their places) and seals.
void webresource_chain_build(webresource_chain& chain);
