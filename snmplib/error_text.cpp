// The library's string table: texts of the codes 31000 to 31219.
#include <cstdint>
#include <string>

namespace snmplib {

namespace {

// Pairs a code with its text. The text points at a string literal, which lives as long as the
// program, so an entry owns nothing and needs no freeing.
struct coded_text {
  int32_t code;
  const char* text;
};

// The codes are sorted for the reader but have gaps, such as 31006 to 31009 and 31045 to 31199, so
// a code cannot serve as an index into the array. A new entry needs a code of its own, because the
// lookup stops at the first match.
const coded_text kTexts[] = {
    {31000, "OK"},
    {31001, "Memory allocation error"},
    {31002, "No Such Name"},
    {31003, "Bad Value"},
    {31004, "Read Only"},
    {31005, "Generic Error"},
    {31010, "BER API - Invalid Length"},
    {31011, "BER API - Invalid Tag"},
    {31012, "BER API - Overflow"},
    {31013, "BER API - Short Buffer"},
    {31014, "BER API - Invalid Object Element"},
    {31015, "Undo Failed"},
    {31016, "Authorization Error (User does not have rights to requested MIBs)"},
    {31017, "Not Writable"},
    {31018, "Inconsistent Name"},
    {31020, "PDU API - Unrecognized PDU"},
    {31021, "PDU API - Invalid ES"},
    {31022, "PDU API - Invalid GT"},
    {31030, "AUTH API - Invalid Version"},
    {31031, "AUTH API - Invalid Message Type"},
    {31032, "AUTH API - Triv Auth Failed"},
    {31040, "Timeout"},
    {31041, "Management API Select FD Errors"},
    {31042, "Management API Trap Errors"},
    {31043, "Management API Trap DUPINIT"},
    {31044, "Management API No Traps"},
    {31200, "Too many simultaneous queries"},
    {31201, "Cannot Allocate Handle"},
    {31202, "Cannot establish protocol"},
    {31203, "Cannot allocate memory"},
    {31204, "Parameter Error (OID or Address not set)"},
    {31205, "Parameter Error (strArrOIDs not a string array, (VT_ARRAY | VT_BSTR))"},
    {31206, "Parameter Error (Address, Port, or Community not set)"},
    {31207, "Query type WALK only works with one OID"},
    {31208, "Missing Session Handle Information"},
    {31209, "SNMP Version 3 Authorization Requested, but no/short AuthKey is set."},
    {31210, "SNMP Version 3 Encryption Requested, but no/short Encryption Key is set"},
    {31211, "Incoming Packet was not authorized."},
    {31212, "Privacy Salt Too Short (Decryption Error)"},
    {31213, "Decryption Error"},
    {31214,
     "SNMPv3 - Unsupported Security Level - Either the requested MIB is not readable for this username, "
     "or this username requires a higher level of authentication / encryption."},
    {31215,
     "SNMPv3 - Not in Time Windows - The agent determined that the packet's timeliness was not within "
     "the threshold.  Do another discovery to re-synchronize."},
    {31216, "SNMPv3 - Unknown UserName "},
    {31217, "SNMPv3 - Unknown EngineID"},
    {31218,
     "SNMPv3 - Wrong Digests - The authentication digest did not match to the expected result, possible "
     "incorrect key/password."},
    {31219, "SNMPv3 - Decryption Error"},
};

}  // namespace

// Compares the code with one entry after another. The result is a std::string copy, so the caller
// may change or extend it, as CRequest::GetErrorDescription does when it appends ExtraInfo.
std::string snmp_error_text(int32_t code) {
  for (const auto& t : kTexts)
    if (t.code == code) return t.text;
  // An empty result means that the table lacks the code. GetErrorDescription relies on this:
  // 31100, say, matches no entry and becomes "Unknown Error: 31100" there.
  return std::string();
}

}  // namespace snmplib
