// kxext_mapi: the mail checker program (runners/mapi_checker.h).
#include "runners/mapi_checker.h"

int main(int argc, char** argv) { return mapi_checker_main(argc, argv); }
